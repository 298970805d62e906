// Every answer the Store may send: the first byte picks the message type, the
// rest is the answer's body.
#include <cstddef>
#include <cstdint>

#include "orvane/store/v1/store.pb.h"
#include "properties.h"

namespace {

namespace pb = orvane::store::v1;

// Twelve prototypes, picked by the first byte modulo 12, so byte 13 selects FindChassisResponse;
// adding or reordering entries changes what every saved corpus input tests.
const google::protobuf::Message* const ANSWER_TYPES[] = {
    &pb::FindDeviceResponse::default_instance(),
    &pb::FindChassisResponse::default_instance(),
    &pb::FindDeviceConfigResponse::default_instance(),
    &pb::CreateOrFindDeviceConfigResponse::default_instance(),
    &pb::FindLambdasResponse::default_instance(),
    &pb::FindServiceInstancesResponse::default_instance(),
    &pb::FindFileInfosResponse::default_instance(),
    &pb::FindFanProfileResponse::default_instance(),
    &pb::FindLambdaTriggerTypeResponse::default_instance(),
    &pb::FindHatResponse::default_instance(),
    &pb::FindSubscriptionResponse::default_instance(),
    &pb::StreamUploadedFileResponse::default_instance(),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selector byte.
  if (size == 0) return 0;
  const auto* type = ANSWER_TYPES[data[0] % std::size(ANSWER_TYPES)];
  // The body may be empty, which decodes to the default message and must still encode stably.
  fuzz::check_round_trip({reinterpret_cast<const char*>(data) + 1, size - 1}, *type);
  return 0;
}
