// Realistic records for the micro-benchmarks, made up in the shape of a
// well-equipped device: dozens of lambdas and files, service instances with
// metadata maps, a fan curve. Deterministic: the same records every run.
#pragma once

#include <string>

#include "orvane/store/v1/store.pb.h"

namespace bench {

namespace pb = orvane::store::v1;

inline constexpr int SAMPLE_LAMBDAS = 40;
inline constexpr int SAMPLE_TRIGGER_TYPES = 8;
inline constexpr int SAMPLE_SERVICE_INSTANCES = 10;

// A record id: 20 lowercase letters and digits, distinct per (kind, number).
std::string sample_id(char kind, int number);

// The configuration generated for the sample device. `bad_utf8_value`, when
// not empty, replaces one metadata value of the last service instance (a
// string four levels deep).
pb::DeviceConfig sample_device_config(const std::string& bad_utf8_value = "");

// The device, and what the Store answers for it: every lambda runs on all
// devices and has a script whose file the Store already holds.
pb::Device sample_device();
pb::FindLambdasResponse sample_lambdas();
pb::FindServiceInstancesResponse sample_service_instances();
pb::FindFileInfosResponse sample_file_infos();

}  // namespace bench
