// The channel to the Store service: one gRPC channel, opened and connected
// once at start-up, then shared by every call (a shared_ptr copy is a clone;
// all clones use the one HTTP/2 connection). When that connection is lost
// later, gRPC reconnects on the next call.
//
// Only "https" URLs use TLS, verified against the operating system's trust
// store with the URL's host as the server name; every other scheme speaks
// cleartext HTTP/2 from the first byte. Beyond that the channel keeps gRPC's
// defaults: no connect or call time-out, no keep-alive.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>

#include <memory>
#include <string>
#include <string_view>

#include "rpc/result.h"

namespace config {

inline constexpr const char* OS_TRUST_STORE = "/etc/ssl/certs/ca-certificates.crt";

struct StoreEndpoint {
  std::string target;  // "host:port" as gRPC names it, an IPv6 host in brackets
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  std::string masked_url;  // the URL with its password masked: safe for a log line
};

// Reads the Store URL (a URI with a host; port 443 for "https" and 80 for
// other schemes when it names none) and loads the PEM trust anchors in
// `trust_store`. INVALID_ARGUMENT for an unusable URL, FAILED_PRECONDITION
// when the trust store cannot be read.
rpc::Result<StoreEndpoint> store_endpoint(std::string_view url,
                                          const std::string& trust_store = OS_TRUST_STORE);

// Creates the channel and blocks until its first connection attempt ends:
// the channel when it is ready, UNAVAILABLE when the attempt failed (the
// Store unreachable, or the TLS or HTTP/2 handshake refused). Only gRPC's own
// connect time-out bounds the wait.
rpc::Result<std::shared_ptr<grpc::Channel>> connect(const StoreEndpoint& endpoint);

}  // namespace config
