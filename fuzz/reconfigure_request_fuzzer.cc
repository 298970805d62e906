// A ReconfigureDeviceRequest as any caller may send it.
#include <cstddef>
#include <cstdint>

#include "orvane/reconfig/v1/reconfig.pb.h"
#include "properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_round_trip({reinterpret_cast<const char*>(data), size},
                         orvane::reconfig::v1::ReconfigureDeviceRequest::default_instance());
  return 0;
}
