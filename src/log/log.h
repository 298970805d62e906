// The service's log: one line per record on standard error,
//   [2024-05-01T12:00:00Z INFO  orvane_reconfig_server] message key=value
// (UTC, whole seconds, the level in capitals padded to five columns), and
// without the time and its space when started with --systemd. Only the
// service's own targets are shown; gRPC's and protobuf's own output is
// silenced.
//
// Records carry their key-value fields in the message text, in order:
//   logging::service().info("Connected to store service store_url={}", url);
// Never log a secret: mask passwords before they reach a record.
//
// init() runs once at start-up, before any other thread logs; the loggers
// may then be used from any thread.
#pragma once

#include <spdlog/logger.h>

namespace logging {

// Sets up both targets at `level` (the filter built from the flags; whatever
// the environment said is overwritten) and silences the libraries.
void init(spdlog::level::level_enum level, bool systemd);

// Target "orvane_reconfig_server": start-up.
spdlog::logger& service();
// Target "orvane_reconfig_server::v1::reconfigure_device": the ReconfigureDevice flow.
spdlog::logger& reconfigure_device();

}  // namespace logging
