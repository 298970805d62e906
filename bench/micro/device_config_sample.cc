/*
 * Builds the deterministic sample records from integer formulas over an index, so records that
 * refer to each other agree without shared state. Lambda n uses file ('f', n) and trigger type
 * ('g', n % SAMPLE_TRIGGER_TYPES), trigger type m uses file ('f', SAMPLE_LAMBDAS + m), and files 0
 * to 47 cover both. sample_device_config copies the public metadata of sample_service_instances,
 * so the two change together.
 */
#include "device_config_sample.h"

#include <fmt/format.h>

namespace bench {
namespace {

// File n gets size 300 + 17n (n = 3 gives 351), a two-digit zero-padded name such as
// script-03.lambda.lua, and a creation time n seconds after a fixed base.
pb::FileInfo sample_file(int number) {
  pb::FileInfo file;
  file.set_id(sample_id('f', number));
  file.set_size(static_cast<std::uint32_t>(300 + 17 * number));
  file.set_filename(fmt::format("script-{:02}.lambda.lua", number));
  file.mutable_created_at()->set_seconds(1700000000 + number);
  return file;
}

// The same number fills every {0}; doubled braces are fmt's escape for a literal Lua table, so
// number 5 yields return { action = 'throttle', level = 5 }.
std::string sample_script(int number) {
  return fmt::format(
      "-- lambda {0}\nlocal metrics = require('metrics')\n"
      "return function(event)\n  local value = metrics.read('node_hwmon_temp_celsius', {0})\n"
      "  if value > 80 then return {{ action = 'throttle', level = {0} }} end\nend\n",
      number);
}

}  // namespace

// Gives 'c', the kind, then number * 7919 zero-padded to 18 digits: sample_id('f', 2) is
// cf000000000000015838, 20 characters.
std::string sample_id(char kind, int number) { return fmt::format("c{}{:018}", kind, number * 7919); }

pb::DeviceConfig sample_device_config(const std::string& bad_utf8_value) {
  pb::DeviceConfig config;
  config.set_id(sample_id('d', 1));
  config.set_agent_id(sample_id('a', 1));
  config.set_chassis_id(sample_id('c', 1));
  config.set_chassis_type_id(sample_id('t', 1));
  config.set_hat_id(sample_id('h', 1));
  config.set_hat_type_id(sample_id('y', 1));
  config.set_device_type_id(sample_id('v', 1));
  auto* subscription = config.add_subscriptions();
  subscription->set_id("c1l3s8en8s3p9tqkiotg");
  subscription->set_metric_family_regex("^node_(hwmon|thermal|power)_.*$");
  subscription->set_capture_interval_ms(15000);
  auto* fan = config.mutable_fan();
  fan->set_scheme(pb::DeviceConfig::FAN_SCHEME_CURVE);
  // Six curve points, 8.25 °C and 15 percent apart, from 35.5 °C at 20 percent up to 76.75 °C at
  // 95 percent.
  for (int step = 0; step < 6; ++step) {
    auto* threshold = fan->add_thresholds();
    threshold->set_temp_c(35.5f + 8.25f * step);
    threshold->set_speed_pct(static_cast<std::uint32_t>(20 + 15 * step));
  }
  for (int number = 0; number < SAMPLE_LAMBDAS; ++number) {
    auto* lambda = config.add_lambdas();
    lambda->set_id(sample_id('l', number));
    lambda->set_script_file_id(sample_id('f', number));
    lambda->set_script_content_type("text/x-lua");
    // Trigger types are shared round-robin: lambdas 0, 8, 16, 24 and 32 all use trigger type 0.
    lambda->set_trigger_type_id(sample_id('g', number % SAMPLE_TRIGGER_TYPES));
    config.add_file_ids(sample_id('f', number));
  }
  for (int number = 0; number < SAMPLE_TRIGGER_TYPES; ++number) {
    auto* trigger_type = config.add_lambda_trigger_types();
    trigger_type->set_id(sample_id('g', number));
    // Trigger-type scripts take the file numbers after the lambdas', 40 to 47, so no file id
    // repeats.
    trigger_type->set_script_file_id(sample_id('f', SAMPLE_LAMBDAS + number));
    trigger_type->set_script_content_type("text/x-lua");
    config.add_file_ids(sample_id('f', SAMPLE_LAMBDAS + number));
  }
  for (int number = 0; number < SAMPLE_LAMBDAS + SAMPLE_TRIGGER_TYPES; ++number) {
    *config.add_file_infos() = sample_file(number);
  }
  // Only service id, plan id and public metadata are copied; private_metadata, which holds the
  // token, stays out of the config.
  const auto instances = sample_service_instances();
  for (const auto& instance : instances.service_instances()) {
    auto* entry = config.add_service_instances();
    entry->set_service_id(instance.service_id());
    entry->set_plan_id(instance.plan_id());
    *entry->mutable_metadata() = instance.metadata();
  }
  // rbegin is the last copied instance, and assigning to "region" overwrites its existing entry,
  // so the entry count is unchanged.
  if (!bad_utf8_value.empty()) {
    (*config.mutable_service_instances()->rbegin()->mutable_metadata())["region"] = bad_utf8_value;
  }
  return config;
}

pb::Device sample_device() {
  pb::Device device;
  device.set_id(sample_id('e', 1));
  device.set_name("fra1-node-01");
  device.set_agent_id(sample_id('a', 1));
  device.set_chassis_id(sample_id('c', 1));
  device.set_hat_id(sample_id('h', 1));
  device.set_fan_profile_id(sample_id('p', 1));
  device.add_tag_ids(sample_id('x', 1));
  device.add_tag_ids(sample_id('x', 2));
  return device;
}

// Lambda ids and trigger assignments repeat those of sample_device_config, so the generated config
// and these answers line up.
pb::FindLambdasResponse sample_lambdas() {
  pb::FindLambdasResponse answer;
  for (int number = 0; number < SAMPLE_LAMBDAS; ++number) {
    auto* lambda = answer.add_lambdas();
    lambda->set_id(sample_id('l', number));
    lambda->set_name(fmt::format("lambda-{:02}", number));
    lambda->set_trigger_type_id(sample_id('g', number % SAMPLE_TRIGGER_TYPES));
    lambda->set_script(sample_script(number));
    lambda->set_script_content_type("text/x-lua");
    lambda->mutable_run_at()->set_all_devices(true);
    lambda->mutable_created_at()->set_seconds(1700000000 + number);
    lambda->set_created_by_account_id(sample_id('u', 1));
  }
  return answer;
}

pb::FindServiceInstancesResponse sample_service_instances() {
  pb::FindServiceInstancesResponse answer;
  for (int number = 0; number < SAMPLE_SERVICE_INSTANCES; ++number) {
    auto* instance = answer.add_service_instances();
    instance->set_id(sample_id('s', number));
    instance->set_service_id(sample_id('r', number));
    // Plans cycle over three ids and tiers alternate; instance 4 gets plan 1, tier gold, team-0, 5
    // replicas and version 2.4.12.
    instance->set_plan_id(sample_id('n', number % 3));
    instance->add_device_ids(sample_id('e', 1));
    auto& metadata = *instance->mutable_metadata();
    metadata["region"] = "eu-central-1";
    metadata["tier"] = number % 2 == 0 ? "gold" : "silver";
    metadata["owner"] = fmt::format("team-{}", number % 4);
    metadata["endpoint"] = fmt::format("https://svc-{}.internal.example:8443/v1", number);
    metadata["replicas"] = std::to_string(1 + number % 5);
    metadata["version"] = fmt::format("2.{}.{}", number, number * 3);
    (*instance->mutable_private_metadata())["token"] = "not-for-devices";
  }
  return answer;
}

pb::FindFileInfosResponse sample_file_infos() {
  pb::FindFileInfosResponse answer;
  for (int number = 0; number < SAMPLE_LAMBDAS + SAMPLE_TRIGGER_TYPES; ++number) {
    *answer.add_file_infos() = sample_file(number);
  }
  return answer;
}

}  // namespace bench
