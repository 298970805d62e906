/*
 * Serializes a config-changed message for one device and checks that it is valid UTF-8. It then
 * publishes the message on that device's outbox channel from a shared blocking pool, while the
 * calling flow stays suspended.
 */
#include "v1/notify_device.h"

#include "codec/serialize.h"
#include "codec/utf8.h"
#include "log/log.h"
#include "orvane/agent/v2/tunnel.pb.h"
#include "rpc/blocking.h"
#include "v1/consts.h"

namespace v1 {
namespace {

// Every Redis exchange of the process runs here, off the queues' threads.
rpc::BlockingPool& redis_pool() {
  // There is one pool of 32 threads, created on first use and shared by every caller of
  // redis_pool.
  static rpc::BlockingPool pool(32);
  return pool;
}

}  // namespace

rpc::Task<grpc::Status> notify_device(const RedisClient& redis_client, const std::string& device_id,
                                      const std::string& device_config_id) {
  orvane::agent::v2::TunnelServerToAgent message;
  message.mutable_config_changed_event()->set_device_config_id(device_config_id);
  const std::string payload = codec::serialize(message);
  if (auto error = codec::utf8_error(payload)) {
    co_return grpc::Status(grpc::StatusCode::INTERNAL, *error);
  }

  const std::string channel = std::string(consts::redis_keys::DEVICE_TUNNEL_OUTBOX) + ":" + device_id;
  // The lambda captures channel and payload by reference. Both live in this coroutine's frame,
  // which stays suspended until run_blocking resumes it.
  const auto error = co_await rpc::run_blocking(
      redis_pool(), [&] { return redis_client.publish(channel, payload); });
  if (error) {
    logging::reconfigure_device().error(
        "Failed connecting to Redis; device will not be notified of reconfig e={}", *error);
  }
  co_return grpc::Status::OK;
}

}  // namespace v1
