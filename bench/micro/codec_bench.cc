// codec::encode and codec::decode of the sample DeviceConfig, and decoding
// one whose fault (a string that is not UTF-8) sits four levels deep.
#include <benchmark/benchmark.h>
#include <google/protobuf/stubs/logging.h>

#include <stdexcept>

#include "codec/codec.h"
#include "device_config_sample.h"

namespace {

void encode_device_config(benchmark::State& state) {
  const auto config = bench::sample_device_config();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string encoded = codec::encode(config);
    bytes += encoded.size();
    benchmark::DoNotOptimize(encoded);
  }
  // Bytes are summed across iterations so the report shows throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // Encoded once more, outside the timed loop, to report the message size.
  state.counters["message_bytes"] = static_cast<double>(codec::encode(config).size());
}
BENCHMARK(encode_device_config);

void decode_device_config(benchmark::State& state) {
  const std::string encoded = codec::encode(bench::sample_device_config());
  for (auto _ : state) {
    bench::pb::DeviceConfig config;
    const grpc::Status status = codec::decode(encoded, config);
    // A failed decode ends the benchmark with the decode's message.
    if (!status.ok()) throw std::runtime_error(status.error_message());
    benchmark::DoNotOptimize(config);
  }
  // Every iteration decodes the same buffer, so the bytes are iterations times its size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(decode_device_config);

void decode_device_config_with_bad_utf8(benchmark::State& state) {
  google::protobuf::SetLogHandler(nullptr);  // libprotobuf complains while encoding the fault
  // The region string is the fault that decode must reject.
  const std::string encoded = codec::encode(bench::sample_device_config("eu-\xc3\x28-1"));
  for (auto _ : state) {
    bench::pb::DeviceConfig config;
    const grpc::Status status = codec::decode(encoded, config);
    // Throws if decode succeeds, so only the rejection path is timed.
    if (status.ok()) throw std::runtime_error("the bad UTF-8 was accepted");
    benchmark::DoNotOptimize(status);
  }
  bench::pb::DeviceConfig config;
  // One more decode outside the loop puts the rejection message in the label.
  state.SetLabel(codec::decode(encoded, config).error_message());
}
BENCHMARK(decode_device_config_with_bad_utf8);

}  // namespace
