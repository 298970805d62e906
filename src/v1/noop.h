// Noop: answers at once, touches nothing, never fails.
#pragma once

#include "orvane/reconfig/v1/reconfig.pb.h"

namespace v1::noop {

inline orvane::reconfig::v1::NoopResponse handle(const orvane::reconfig::v1::NoopRequest&) {
  return {};
}

}  // namespace v1::noop
