/*
 * Builds one device's DeviceConfig by querying the Store one call at a time, in this order:
 * chassis, the fixed subscription, hat, fan profile, all lambdas filtered per device, their
 * distinct trigger types, and the device's service instances. Last, it fetches the file records
 * for every file id gathered on the way. Script contents become Store files through
 * generate_file_from_contents, and their ids join the config's file list next to each lambda's own
 * file ids. Each awaited result is checked at once; a failed status is returned as it is, and a
 * successful answer missing its record becomes INTERNAL through missing.
 */
#include "v1/generate_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/store_client.h"
#include "v1/generate_file_from_contents.h"
#include "v1/should_deploy_lambda_to_device.h"

namespace v1 {
namespace {

namespace pb = orvane::store::v1;

// A successful answer without the record asked for: the Store broke its contract.
grpc::Status missing(std::string_view call, std::string_view record, std::string_view id) {
  // For example, missing("FindHat", "hat", "h1") gives INTERNAL with the message: FindHat answered
  // without a hat for id "h1".
  return grpc::Status(grpc::StatusCode::INTERNAL,
                      fmt::format("{} answered without a {} for id \"{}\"", call, record, id));
}

pb::DeviceConfig::FanScheme fan_scheme(pb::FanProfileType type) {
  // This compares numeric values, not enumerator names. A profile of type 2 yields scheme 1, while
  // types 3 and 4 keep their own numbers.
  switch (static_cast<int>(type)) {
    case 2:
      return static_cast<pb::DeviceConfig::FanScheme>(1);
    case 3:
      return static_cast<pb::DeviceConfig::FanScheme>(3);
    case 4:
      return static_cast<pb::DeviceConfig::FanScheme>(4);
    default:  // 0, 1 and every unknown type
      return static_cast<pb::DeviceConfig::FanScheme>(0);
  }
}

// Thresholds are copied in the profile's order, one entry each, carrying only temperature and
// speed.
pb::DeviceConfig::Fan fan_from(const pb::FanProfile& profile) {
  pb::DeviceConfig::Fan fan;
  fan.set_scheme(fan_scheme(profile.type()));
  for (const auto& threshold : profile.thresholds()) {
    auto* entry = fan.add_thresholds();
    entry->set_temp_c(threshold.temp_c());
    entry->set_speed_pct(threshold.speed_pct());
  }
  return fan;
}

// Each id keeps its first position and later copies are dropped, so [a, b, a, c] becomes [a, b,
// c]. The check is a linear search per id.
void keep_first_occurrences(std::vector<std::string>& ids) {
  std::vector<std::string> unique;
  for (auto& id : ids) {
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(std::move(id));
  }
  ids = std::move(unique);
}

// Runs of equal neighbours become one entry; equal ids further apart all stay.
void collapse_adjacent_repeats(google::protobuf::RepeatedPtrField<std::string>& ids) {
  // For example, [f1, f1, f2, f1] becomes [f1, f2, f1].
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

rpc::Task<rpc::Result<pb::DeviceConfig>> generate_config(const DeviceReconfigGrpcServerV1& server,
                                                         const pb::Device& device) {
  // The client lives in this coroutine's frame, so it outlives every call awaited below.
  store::StoreClient store(server.store_channel);
  pb::DeviceConfig config;
  config.set_agent_id(device.agent_id());

  if (device.has_chassis_id()) {
    pb::FindChassisRequest request;
    request.set_id(device.chassis_id());
    // A chassis id on the device makes the chassis mandatory. A failed lookup, or an answer
    // without a chassis, ends the generation.
    auto found = co_await store.find_chassis(request);
    if (!found.ok()) co_return found.status();
    if (!found->has_chassis()) co_return missing("FindChassis", "chassis", device.chassis_id());
    config.set_chassis_id(found->chassis().id());
    if (found->chassis().has_chassis_type_id()) {
      config.set_chassis_type_id(found->chassis().chassis_type_id());
    }
  }

  pb::FindSubscriptionRequest subscription_request;
  // Every device gets this same subscription, so if the Store lacks it, no device's configuration
  // can be generated.
  subscription_request.set_id(std::string(SUBSCRIPTION_ID));
  auto subscription = co_await store.find_subscription(subscription_request);
  if (!subscription.ok()) co_return subscription.status();
  if (!subscription->has_subscription()) {
    co_return missing("FindSubscription", "subscription", SUBSCRIPTION_ID);
  }
  auto* subscribed = config.add_subscriptions();
  subscribed->set_id(subscription->subscription().id());
  subscribed->set_metric_family_regex(subscription->subscription().metric_family_regex());
  subscribed->set_capture_interval_ms(subscription->subscription().capture_interval_millis());

  if (device.has_device_type_id()) config.set_device_type_id(device.device_type_id());

  if (device.has_hat_id()) {
    // The hat id is copied from the device before the lookup. The lookup only adds the hat type,
    // and only when the record has one.
    config.set_hat_id(device.hat_id());
    pb::FindHatRequest request;
    request.set_id(device.hat_id());
    auto found = co_await store.find_hat(request);
    if (!found.ok()) co_return found.status();
    if (!found->has_hat()) co_return missing("FindHat", "hat", device.hat_id());
    if (found->hat().has_hat_type_id()) config.set_hat_type_id(found->hat().hat_type_id());
  }

  if (device.has_fan_profile_id()) {
    pb::FindFanProfileRequest request;
    request.set_id(device.fan_profile_id());
    auto found = co_await store.find_fan_profile(request);
    if (!found.ok()) co_return found.status();
    if (!found->has_fan_profile()) {
      co_return missing("FindFanProfile", "fan_profile", device.fan_profile_id());
    }
    *config.mutable_fan() = fan_from(found->fan_profile());
  }

  // The request carries no filter; which lambdas apply is decided per lambda below by
  // should_deploy_lambda_to_device.
  auto lambdas = co_await store.find_lambdas(pb::FindLambdasRequest());
  if (!lambdas.ok()) co_return lambdas.status();
  std::vector<std::string> trigger_type_ids;
  for (const auto& lambda : lambdas->lambdas()) {
    if (!should_deploy_lambda_to_device(lambda, device)) continue;
    pb::DeviceConfig::Lambda entry;
    entry.set_id(lambda.id());
    entry.set_script_content_type(lambda.script_content_type());
    entry.set_trigger_type_id(lambda.trigger_type_id());
    // Only a non-empty script becomes a file, named after the lambda: a lambda named "blink" gives
    // "blink.lambda.lua". A lambda without a script gets no script file id.
    if (!lambda.script().empty()) {
      auto file =
          co_await generate_file_from_contents(server, lambda.name() + ".lambda.lua", lambda.script());
      if (!file.ok()) co_return file.status();
      entry.set_script_file_id(file->id());
      config.add_file_ids(file->id());
    }
    *config.add_lambdas() = std::move(entry);
    // Trigger type ids are gathered in lambda order for the lookups below, and empty ids are
    // skipped.
    if (!lambda.trigger_type_id().empty()) trigger_type_ids.push_back(lambda.trigger_type_id());
    // The lambda's own file ids follow its script's id, so the file list can hold repeats; these
    // collapse later only when they are adjacent.
    for (const auto& file_id : lambda.file_info_ids()) config.add_file_ids(file_id);
  }

  // Each distinct trigger type is fetched once, even when several lambdas share it, and in order
  // of first use.
  keep_first_occurrences(trigger_type_ids);
  for (const auto& id : trigger_type_ids) {
    pb::FindLambdaTriggerTypeRequest request;
    request.set_id(id);
    auto found = co_await store.find_lambda_trigger_type(request);
    if (!found.ok()) co_return found.status();
    if (!found->has_lambda_trigger_type()) {
      co_return missing("FindLambdaTriggerType", "lambda_trigger_type", id);
    }
    const auto& trigger_type = found->lambda_trigger_type();
    // A type that does not run on devices is left out of the config, but its record must still
    // exist in the Store.
    if (!trigger_type.runs_at_devices()) continue;
    pb::DeviceConfig::LambdaTriggerType entry;
    entry.set_id(trigger_type.id());
    entry.set_script_content_type(trigger_type.script_content_type());
    if (trigger_type.has_script()) {  // an empty script still makes a file
      auto file = co_await generate_file_from_contents(
          server, trigger_type.name() + ".lambdaTriggerType.lua", trigger_type.script());
      if (!file.ok()) co_return file.status();
      entry.set_script_file_id(file->id());
      config.add_file_ids(file->id());
    }
    *config.add_lambda_trigger_types() = std::move(entry);
  }

  pb::FindServiceInstancesRequest instances_request;
  instances_request.mutable_filter()->set_device_id(device.id());
  auto instances = co_await store.find_service_instances(instances_request);
  if (!instances.ok()) co_return instances.status();
  for (const auto& instance : instances->service_instances()) {
    auto* entry = config.add_service_instances();
    entry->set_service_id(instance.service_id());
    entry->set_plan_id(instance.plan_id());
    *entry->mutable_metadata() = instance.metadata();  // private_metadata stays behind
  }

  collapse_adjacent_repeats(*config.mutable_file_ids());
  // With no file ids, the FindFileInfos call is skipped entirely and file_infos stays empty.
  if (!config.file_ids().empty()) {
    pb::FindFileInfosRequest request;
    *request.mutable_filter()->mutable_ids() = config.file_ids();
    auto files = co_await store.find_file_infos(request);
    if (!files.ok()) co_return files.status();
    // Swap moves the Store's records into the config without copying, keeping the order of the
    // Store's answer.
    config.mutable_file_infos()->Swap(files->mutable_file_infos());
  }
  co_return config;
}

}  // namespace v1
