#include "v1/reconfigure_device.h"

#include <fmt/format.h>

#include <optional>

#include "log/log.h"
#include "store/store_client.h"
#include "v1/generate_config.h"
#include "v1/notify_device.h"

namespace v1::reconfigure_device {
namespace {

namespace pb = orvane::store::v1;

grpc::Status missing(std::string_view call, std::string_view record, std::string_view id) {
  return grpc::Status(grpc::StatusCode::INTERNAL,
                      fmt::format("{} answered without a {} for id \"{}\"", call, record, id));
}

// Whether the device must fetch its configuration: it has none yet, or the
// Store's hash of the new one differs from that of the current one.
bool needs_reconfig(const std::optional<pb::FindDeviceConfigResponse>& current,
                    const std::string& new_hash, const std::string& device_id) {
  auto& log = logging::reconfigure_device();
  if (!current || !current->has_device_config()) {
    log.debug("Device needed initial config device_id={}", device_id);
    return true;
  }
  if (current->hash_md5() != new_hash) {
    log.debug("Device needed reconfig because config hash has changed device_id={}", device_id);
    return true;
  }
  log.debug("Device did not need reconfig device_id={}", device_id);
  return false;
}

}  // namespace

rpc::Task<rpc::Result<orvane::reconfig::v1::ReconfigureDeviceResponse>> handle(
    const DeviceReconfigGrpcServerV1& server,
    const orvane::reconfig::v1::ReconfigureDeviceRequest& request) {
  store::StoreClient store(server.store_channel);

  pb::FindDeviceRequest find_device;
  find_device.set_id(request.device_id());
  auto found = co_await store.find_device(find_device);
  if (!found.ok()) co_return found.status();
  if (!found->has_device()) co_return missing("FindDevice", "device", request.device_id());
  pb::Device& device = *found->mutable_device();

  std::optional<pb::FindDeviceConfigResponse> current;
  if (device.has_config_id()) {
    pb::FindDeviceConfigRequest find_config;
    find_config.set_id(device.config_id());
    auto config = co_await store.find_device_config(find_config);
    if (!config.ok()) co_return config.status();
    current = std::move(*config);
  }

  auto generated = co_await generate_config(server, device);
  if (!generated.ok()) co_return generated.status();

  pb::CreateOrFindDeviceConfigRequest create;
  *create.mutable_device_config() = std::move(*generated);
  auto created = co_await store.create_or_find_device_config(create);
  if (!created.ok()) co_return created.status();
  if (!created->has_device_config()) {
    co_return missing("CreateOrFindDeviceConfig", "device_config", device.id());
  }

  const bool needed = needs_reconfig(current, created->hash_md5(), device.id());
  if (needed) {
    grpc::Status notified =
        co_await notify_device(server.redis_client, device.id(), created->device_config().id());
    if (!notified.ok()) co_return notified;
  }

  orvane::reconfig::v1::ReconfigureDeviceResponse response;
  response.set_needed_reconfig(needed);
  *response.mutable_device_config() = std::move(*created->mutable_device_config());
  *response.mutable_device() = std::move(device);
  co_return response;
}

}  // namespace v1::reconfigure_device
