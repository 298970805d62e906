/*
 * Keeps every record kind in a Table, a vector in insertion order plus an id index, all guarded by
 * one mutex that each public method takes. Look-ups copy records out under the lock, so callers
 * never hold pointers into the tables. Files get their MD5 when they are inserted, and
 * configurations also get a content hash that maps to the first stored id with that hash;
 * create_or_find_device_config uses it to hand back an existing configuration instead of a copy.
 * New ids are random and drawn again until no record in the table uses them.
 */
#include "memory_store.h"

#include <fmt/format.h>
#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <random>
#include <string_view>
#include <unordered_set>

#include "codec/codec.h"
#include "digest/md5.h"

namespace store_dev {
namespace {


// The parameter is a copy, so clearing the id never touches the caller's message; two
// configurations that differ only in id get the same hash.
std::string config_hash(store::DeviceConfig config) {
  config.clear_id();
  return digest::md5(codec::encode(config));
}

template <typename Record>
std::string new_id(const Table<Record>& table) {
  // There are 36 symbols, so pick draws an index from 0 to 35; the generator is seeded once per
  // thread.
  static constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string id(20, ' ');
  // On a collision the whole id is drawn again; callers hold mutex_, so no other id can appear
  // between this check and their insert.
  do {
    for (char& c : id) c = alphabet[pick(random)];
  } while (table.find(id) != nullptr);
  return id;
}

// Copies the record so that the caller's copy does not change after the lock is released; a miss
// reads, for example, "hat h1 not found".
template <typename Record>
grpc::Status copy_found(const Table<Record>& table, const std::string& id, std::string_view kind,
                        Record& found) {
  const Record* record = table.find(id);
  if (record == nullptr) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, fmt::format("{} {} not found", kind, id));
  }
  found = *record;
  return grpc::Status::OK;
}

grpc::Status duplicate_id(std::string_view kind, const std::string& id) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                      fmt::format("the dataset holds two {} records with id {}", kind, id));
}

// Stops at the first duplicate id; the records before it stay inserted.
template <typename Record, typename Source>
grpc::Status insert_all(Table<Record>& table, const Source& records, std::string_view kind) {
  for (const auto& record : records) {
    if (!table.insert(record)) return duplicate_id(kind, record.id());
  }
  return grpc::Status::OK;
}

}  // namespace

grpc::Status MemoryStore::load(const orvane::store::dev::v1::Dataset& dataset) {
  std::lock_guard lock(mutex_);
  // All eight insert_all calls in this list run before the loop looks at any status, so every one
  // of these kinds is inserted even when an earlier kind had a duplicate; the first failing status
  // in list order is returned, and then files and configurations are not loaded.
  for (const grpc::Status& status :
       {insert_all(devices_, dataset.devices(), "device"),
        insert_all(chassis_, dataset.chassis(), "chassis"), insert_all(hats_, dataset.hats(), "hat"),
        insert_all(fan_profiles_, dataset.fan_profiles(), "fan profile"),
        insert_all(subscriptions_, dataset.subscriptions(), "subscription"),
        insert_all(lambdas_, dataset.lambdas(), "lambda"),
        insert_all(lambda_trigger_types_, dataset.lambda_trigger_types(), "lambda trigger type"),
        insert_all(service_instances_, dataset.service_instances(), "service instance")}) {
    if (!status.ok()) return status;
  }
  for (const auto& file : dataset.files()) {
    // The MD5 is computed once here so that file searches and store_file compare the stored digest
    // instead of hashing the content again.
    if (!files_.insert(File{file.info(), file.content(), digest::md5(file.content())})) {
      return duplicate_id("file", file.info().id());
    }
  }
  for (const auto& config : dataset.device_configs()) {
    // add_config fails only on a repeated id; a configuration whose hash equals an earlier one is
    // still stored, but the hash keeps pointing to the earlier one.
    if (!add_config(config)) return duplicate_id("device config", config.id());
  }
  return grpc::Status::OK;
}

std::vector<std::string> MemoryStore::device_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& device : devices_.rows()) ids.push_back(device.id());
  return ids;
}

grpc::Status MemoryStore::find_device(const std::string& id, store::Device& device) const {
  std::lock_guard lock(mutex_);
  return copy_found(devices_, id, "device", device);
}

grpc::Status MemoryStore::find_chassis(const std::string& id, store::Chassis& chassis) const {
  std::lock_guard lock(mutex_);
  return copy_found(chassis_, id, "chassis", chassis);
}

grpc::Status MemoryStore::find_hat(const std::string& id, store::Hat& hat) const {
  std::lock_guard lock(mutex_);
  return copy_found(hats_, id, "hat", hat);
}

grpc::Status MemoryStore::find_fan_profile(const std::string& id, store::FanProfile& fan_profile) const {
  std::lock_guard lock(mutex_);
  return copy_found(fan_profiles_, id, "fan profile", fan_profile);
}

grpc::Status MemoryStore::find_subscription(const std::string& id,
                                            store::Subscription& subscription) const {
  std::lock_guard lock(mutex_);
  return copy_found(subscriptions_, id, "subscription", subscription);
}

grpc::Status MemoryStore::find_lambda_trigger_type(const std::string& id,
                                                   store::LambdaTriggerType& trigger_type) const {
  std::lock_guard lock(mutex_);
  return copy_found(lambda_trigger_types_, id, "lambda trigger type", trigger_type);
}

grpc::Status MemoryStore::find_device_config(const std::string& id,
                                             store::FindDeviceConfigResponse& answer) const {
  std::lock_guard lock(mutex_);
  const Config* config = configs_.find(id);
  if (config == nullptr) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, fmt::format("device config {} not found", id));
  }
  *answer.mutable_device_config() = config->config;
  answer.set_hash_md5(config->hash_md5);
  return grpc::Status::OK;
}

void MemoryStore::find_lambdas(google::protobuf::RepeatedPtrField<store::Lambda>& lambdas) const {
  std::lock_guard lock(mutex_);
  // Assign replaces anything lambdas already held with every stored lambda.
  lambdas.Assign(lambdas_.rows().begin(), lambdas_.rows().end());
}

void MemoryStore::find_service_instances(
    const store::ServiceInstanceFilter& filter,
    google::protobuf::RepeatedPtrField<store::ServiceInstance>& found) const {
  std::lock_guard lock(mutex_);
  for (const auto& instance : service_instances_.rows()) {
    const auto& device_ids = instance.device_ids();
    // A filter without device_id matches every instance.
    if (!filter.has_device_id() ||
        std::find(device_ids.begin(), device_ids.end(), filter.device_id()) != device_ids.end()) {
      *found.Add() = instance;
    }
  }
}

// Takes no lock: every caller already holds mutex_. Each criterion the filter leaves unset passes;
// ids are not checked here.
bool MemoryStore::matches(const File& file, const store::FileInfoFilter& filter) const {
  return (!filter.has_filename() || filter.filename() == file.info.filename()) &&
         (!filter.has_md5() || filter.md5() == file.md5) &&
         (!filter.has_size() || filter.size() == file.info.size());
}

void MemoryStore::find_file_infos(const store::FileInfoFilter& filter,
                                  google::protobuf::RepeatedPtrField<store::FileInfo>& found) const {
  std::lock_guard lock(mutex_);
  if (filter.ids().empty()) {
    for (const File& file : files_.rows()) {
      if (matches(file, filter)) *found.Add() = file.info;
    }
    return;
  }
  // Makes a repeated id answer once: ids [a, b, a] yield a, then b.
  std::unordered_set<std::string> answered;
  for (const std::string& id : filter.ids()) {
    const File* file = files_.find(id);
    if (file != nullptr && matches(*file, filter) && answered.insert(id).second) {
      *found.Add() = file->info;
    }
  }
}

// Looks for an existing record with the same name, MD5 and size by scanning every file, under the
// same lock as the insert, so two identical uploads can never both be stored.
store::FileInfo MemoryStore::store_file(const std::string& filename, std::string content) {
  std::lock_guard lock(mutex_);
  store::FileInfoFilter same;
  same.set_filename(filename);
  same.set_md5(digest::md5(content));
  same.set_size(static_cast<uint32_t>(content.size()));
  for (const File& stored : files_.rows()) {
    if (matches(stored, same)) return stored.info;
  }
  File file;
  file.info.set_id(new_id(files_));
  file.info.set_filename(filename);
  file.info.set_size(same.size());
  *file.info.mutable_created_at() = google::protobuf::util::TimeUtil::GetCurrentTime();
  file.md5 = same.md5();
  file.content = std::move(content);
  // The info is copied before the file is moved into the table, because the moved-from file must
  // not be read.
  store::FileInfo info = file.info;
  files_.insert(std::move(file));
  return info;
}

bool MemoryStore::add_config(store::DeviceConfig config) {
  // The hash and the id are taken before config is moved into the table.
  std::string hash = config_hash(config);
  const std::string id = config.id();
  if (!configs_.insert(Config{std::move(config), hash})) return false;
  // emplace leaves an existing entry as it is, so the first configuration stored with a hash stays
  // the one found for it.
  config_id_by_hash_.emplace(std::move(hash), id);
  return true;
}

void MemoryStore::create_or_find_device_config(store::DeviceConfig config,
                                               store::CreateOrFindDeviceConfigResponse& answer) {
  std::lock_guard lock(mutex_);
  // The hash ignores whatever id the caller sent, so a resubmitted configuration matches whatever
  // id it carries.
  const std::string hash = config_hash(config);
  const auto existing = config_id_by_hash_.find(hash);
  if (existing == config_id_by_hash_.end()) {
    // The new id is unused, so this add_config always succeeds.
    config.set_id(new_id(configs_));
    add_config(config);
  } else {
    // An existing match answers with the stored configuration and its stored id; the submitted one
    // is dropped.
    config = configs_.find(existing->second)->config;
  }
  *answer.mutable_device_config() = std::move(config);
  // The hash is the same in both branches: the stored configuration's hash equals the one just
  // computed.
  answer.set_hash_md5(hash);
}

bool MemoryStore::set_device_config_id(const std::string& device_id, const std::string& config_id) {
  std::lock_guard lock(mutex_);
  // Only the device's config_id field changes; config_id is not checked against the stored
  // configurations.
  store::Device* device = devices_.find(device_id);
  if (device == nullptr) return false;
  device->set_config_id(config_id);
  return true;
}

}  // namespace store_dev
