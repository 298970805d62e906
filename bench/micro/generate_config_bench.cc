// generate_config for the sample device against the scripted test Store on
// loopback, every answer given at once: one generation's Store round trips
// (about sixty: every lambda's script is looked up as a file) and the
// decoding and assembly between them, end to end on one queue thread.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "device_config_sample.h"
#include "rpc/queue_thread.h"
#include "support/test_store.h"
#include "v1/generate_config.h"

namespace {

using testing_support::TestStore;

void answer_the_sample_device(TestStore& store) {
  bench::pb::FindChassisResponse chassis;
  chassis.mutable_chassis()->set_id(bench::sample_id('c', 1));
  chassis.mutable_chassis()->set_chassis_type_id(bench::sample_id('t', 1));
  store.answer_always("FindChassis", TestStore::message(chassis));

  bench::pb::FindSubscriptionResponse subscription;
  subscription.mutable_subscription()->set_id(std::string(v1::SUBSCRIPTION_ID));
  subscription.mutable_subscription()->set_metric_family_regex("^node_(hwmon|thermal|power)_.*$");
  subscription.mutable_subscription()->set_capture_interval_millis(15000);
  store.answer_always("FindSubscription", TestStore::message(subscription));

  bench::pb::FindHatResponse hat;
  hat.mutable_hat()->set_id(bench::sample_id('h', 1));
  store.answer_always("FindHat", TestStore::message(hat));

  bench::pb::FindFanProfileResponse fan_profile;
  fan_profile.mutable_fan_profile()->set_id(bench::sample_id('p', 1));
  fan_profile.mutable_fan_profile()->set_type(bench::pb::FAN_PROFILE_TYPE_CUSTOM_CURVE);
  for (int step = 0; step < 6; ++step) {
    auto* threshold = fan_profile.mutable_fan_profile()->add_thresholds();
    threshold->set_temp_c(35.5f + 8.25f * step);
    threshold->set_speed_pct(static_cast<std::uint32_t>(20 + 15 * step));
  }
  store.answer_always("FindFanProfile", TestStore::message(fan_profile));

  store.answer_always("FindLambdas", TestStore::message(bench::sample_lambdas()));

  bench::pb::FindLambdaTriggerTypeResponse trigger_type;
  trigger_type.mutable_lambda_trigger_type()->set_id(bench::sample_id('g', 0));
  trigger_type.mutable_lambda_trigger_type()->set_runs_at_devices(true);
  trigger_type.mutable_lambda_trigger_type()->set_script("return function(event) return true end\n");
  store.answer_always("FindLambdaTriggerType", TestStore::message(trigger_type));

  store.answer_always("FindServiceInstances", TestStore::message(bench::sample_service_instances()));
  // Serves both the per-script search (its first record is taken as the
  // script's file) and the final look-up of every referenced file.
  store.answer_always("FindFileInfos", TestStore::message(bench::sample_file_infos()));
}

void generate_config_for_sample_device(benchmark::State& state) {
  TestStore store;
  answer_the_sample_device(store);
  const v1::DeviceReconfigGrpcServerV1 server{
      std::get<v1::RedisClient>(v1::RedisClient::from_url("redis://127.0.0.1:1")), store.channel()};
  const bench::pb::Device device = bench::sample_device();
  rpc::QueueThread queue;

  const std::size_t calls_before = store.calls().size();
  for (auto _ : state) {
    auto config = queue.run(v1::generate_config(server, device));
    if (!config.ok()) throw std::runtime_error(config.status().error_message());
    benchmark::DoNotOptimize(config);
  }
  const std::size_t calls = store.calls().size() - calls_before;
  state.counters["store_calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}
BENCHMARK(generate_config_for_sample_device)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
