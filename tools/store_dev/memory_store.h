// The development Store's records, held in memory for the life of the
// process: loaded once from a dataset before serving, then grown by uploads
// and new device configurations and changed by simulated agents. Every other
// method may be called from any thread: one mutex guards all records.
//
// What the searches answer:
// - lambdas: every lambda, in dataset order; the filter is not applied.
// - service instances: those whose device_ids contain the filter's
//   device_id, in dataset order; the other filter fields are not applied.
// - file infos: the records that match every criterion the filter sets (ids,
//   filename, md5, size). With ids, each matching record once, in the order
//   its id is first asked for; unknown ids are left out. Without ids, in the
//   order stored: dataset files, then uploads.
// - device configurations: a configuration's hash is the MD5 of its stable
//   encoding (codec::encode) with `id` cleared, so a submitted configuration
//   equal to a stored one finds that one.
// New records get a fresh id of 20 lowercase letters and digits.
#pragma once

#include <google/protobuf/repeated_ptr_field.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane/store/dev/v1/dataset.pb.h"
#include "orvane/store/v1/store.pb.h"

namespace store_dev {

namespace store = orvane::store::v1;

// Records of one kind, in the order they were added, found by id.
template <typename Record>
class Table {
 public:
  // False, and nothing added, when a record with that id is already held.
  bool insert(Record record) {
    const auto [position, inserted] = index_.emplace(record.id(), rows_.size());
    if (inserted) rows_.push_back(std::move(record));
    return inserted;
  }
  Record* find(const std::string& id) {
    const auto position = index_.find(id);
    return position == index_.end() ? nullptr : &rows_[position->second];
  }
  const Record* find(const std::string& id) const { return const_cast<Table*>(this)->find(id); }
  const std::vector<Record>& rows() const { return rows_; }

 private:
  std::vector<Record> rows_;
  std::unordered_map<std::string, std::size_t> index_;
};

class MemoryStore {
 public:
  // Takes the dataset's records. INVALID_ARGUMENT when two records of one
  // kind share an id. Call once, before serving.
  grpc::Status load(const orvane::store::dev::v1::Dataset& dataset);

  std::vector<std::string> device_ids() const;

  // Look-ups by id: the record, or NOT_FOUND "device <id> not found".
  grpc::Status find_device(const std::string& id, store::Device& device) const;
  grpc::Status find_chassis(const std::string& id, store::Chassis& chassis) const;
  grpc::Status find_hat(const std::string& id, store::Hat& hat) const;
  grpc::Status find_fan_profile(const std::string& id, store::FanProfile& fan_profile) const;
  grpc::Status find_subscription(const std::string& id, store::Subscription& subscription) const;
  grpc::Status find_lambda_trigger_type(const std::string& id,
                                        store::LambdaTriggerType& trigger_type) const;
  grpc::Status find_device_config(const std::string& id,
                                  store::FindDeviceConfigResponse& answer) const;

  void find_lambdas(google::protobuf::RepeatedPtrField<store::Lambda>& lambdas) const;
  void find_service_instances(const store::ServiceInstanceFilter& filter,
                              google::protobuf::RepeatedPtrField<store::ServiceInstance>& found) const;
  void find_file_infos(const store::FileInfoFilter& filter,
                       google::protobuf::RepeatedPtrField<store::FileInfo>& found) const;

  // Stores a new file under a new id; its size is the content's length. A
  // file of that name, MD5 and size already held is answered instead, so
  // that callers racing to upload one script all end up with one record.
  store::FileInfo store_file(const std::string& filename, std::string content);

  void create_or_find_device_config(store::DeviceConfig config,
                                    store::CreateOrFindDeviceConfigResponse& answer);

  // What an agent's fetch of a new configuration amounts to. False when no
  // such device is held.
  bool set_device_config_id(const std::string& device_id, const std::string& config_id);

 private:
  struct File {
    store::FileInfo info;
    std::string content;
    std::string md5;
    const std::string& id() const { return info.id(); }
  };
  struct Config {
    store::DeviceConfig config;  // as stored, with its id
    std::string hash_md5;
    const std::string& id() const { return config.id(); }
  };

  bool matches(const File& file, const store::FileInfoFilter& filter) const;
  // Keeps the first configuration of each hash as the one found for it.
  bool add_config(store::DeviceConfig config);

  mutable std::mutex mutex_;
  Table<store::Device> devices_;
  Table<store::Chassis> chassis_;
  Table<store::Hat> hats_;
  Table<store::FanProfile> fan_profiles_;
  Table<store::Subscription> subscriptions_;
  Table<store::Lambda> lambdas_;
  Table<store::LambdaTriggerType> lambda_trigger_types_;
  Table<store::ServiceInstance> service_instances_;
  Table<File> files_;
  Table<Config> configs_;
  std::unordered_map<std::string, std::string> config_id_by_hash_;
};

}  // namespace store_dev
