/*
 * Turns STORE_URL into a gRPC endpoint and opens its channel. store_endpoint parses the URL with
 * uriparser, masks any password in every message that shows the URL, takes host, port and TLS from
 * the URL, and loads the trust store into the TLS options. connect then creates a channel without
 * retries and waits until it is ready or has failed. Every failure is returned as a grpc::Status
 * that carries at most the masked URL.
 */
#include "config/store_channel.h"

#include <fmt/format.h>
#include <grpc/support/time.h>
#include <grpcpp/create_channel.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace config {
namespace {

constexpr std::string_view PASSWORD_MASK = "****";

// One parsed URI; its text ranges point into the string it was parsed from.
class ParsedUri {
 public:
  // uriparser's ranges point into `text`, so the string must outlive this object; store_endpoint
  // keeps `url` alive for the object's whole life.
  explicit ParsedUri(const std::string& text) {
    const char* error_at = nullptr;
    parsed_ = uriParseSingleUriA(&uri_, text.c_str(), &error_at) == URI_SUCCESS;
  }
  ~ParsedUri() {
    // The members are freed only after a successful parse.
    if (parsed_) uriFreeUriMembersA(&uri_);
  }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;

  bool parsed() const { return parsed_; }
  const UriUriA* operator->() const { return &uri_; }

 private:
  UriUriA uri_{};
  bool parsed_ = false;
};

std::string_view text_of(const UriTextRangeA& range) {
  // An absent part has a null start and reads as empty.
  if (range.first == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

std::string lowercase(std::string_view text) {
  std::string lower(text);
  // Passing through unsigned char keeps bytes above 0x7F valid input for tolower.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

grpc::Status invalid_url(std::string_view masked_url, std::string_view why) {
  return {grpc::StatusCode::INVALID_ARGUMENT,
          fmt::format("invalid store URL \"{}\": {}", masked_url, why)};
}

// `url` with whatever follows the first ':' of its userinfo replaced by the mask.
std::string masked(const std::string& url, const ParsedUri& uri) {
  const std::string_view user_info = text_of(uri->userInfo);
  const auto colon = user_info.find(':');
  if (colon == std::string_view::npos || colon + 1 == user_info.size()) return url;
  const auto password_at = static_cast<std::size_t>(user_info.data() - url.data()) + colon + 1;
  const auto password_end = static_cast<std::size_t>(uri->userInfo.afterLast - url.data());
  return url.substr(0, password_at) + std::string(PASSWORD_MASK) + url.substr(password_end);
}

rpc::Result<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  if (file) contents << file.rdbuf();
  // An empty file is refused just like a missing one.
  if (!file || contents.str().empty()) {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                        "cannot read the trust store " + path);
  }
  return contents.str();
}

}  // namespace

rpc::Result<StoreEndpoint> store_endpoint(std::string_view url_text,
                                          const std::string& trust_store) {
  const std::string url(url_text);
  const ParsedUri uri(url);
  // Unparsed, the URL cannot be masked, so it is not shown: it may hold a password.
  if (!uri.parsed()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid store URL: STORE_URL is not a URI");
  }
  const std::string masked_url = masked(url, uri);
  const std::string_view host = text_of(uri->hostText);
  if (host.empty()) return invalid_url(masked_url, "no host");

  // Only https, in any letter case, selects TLS; every other scheme, http or not, connects in
  // plain text.
  const bool tls = lowercase(text_of(uri->scheme)) == "https";
  const std::string_view port_text = text_of(uri->portText);
  // The default port follows the scheme; an explicit port parsed into a uint16 refuses values
  // above 65535 and any trailing text.
  std::uint16_t port = tls ? 443 : 80;
  if (!port_text.empty()) {
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error != std::errc() || end != port_text.data() + port_text.size()) {
      return invalid_url(masked_url, "invalid port");
    }
  }
  // IPv6 and IPvFuture hosts are written back in brackets, so the port can follow without
  // ambiguity.
  const bool bracketed = uri->hostData.ip6 != nullptr || uri->hostData.ipFuture.first != nullptr;

  // The trust store is read whatever the scheme, so a missing or empty file fails even a plain
  // http URL.
  auto root_certificates = read_file(trust_store);
  if (!root_certificates.ok()) return root_certificates.status();
  grpc::SslCredentialsOptions tls_options;
  tls_options.pem_root_certs = *std::move(root_certificates);

  return StoreEndpoint{
      .target = bracketed ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port),
      .credentials = tls ? grpc::SslCredentials(tls_options) : grpc::InsecureChannelCredentials(),
      .masked_url = masked_url,
  };
}

rpc::Result<std::shared_ptr<grpc::Channel>> connect(const StoreEndpoint& endpoint) {
  // Nothing is retried, so the channel keeps no retry state per call.
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  auto channel = grpc::CreateCustomChannel(endpoint.target, endpoint.credentials, arguments);
  // GetState(true) makes the channel start connecting; later polls pass false.
  for (auto state = channel->GetState(true); state != GRPC_CHANNEL_READY;
       state = channel->GetState(false)) {
    // The first failed attempt ends the wait; nothing reconnects.
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      return grpc::Status(
          grpc::StatusCode::UNAVAILABLE,
          fmt::format("cannot connect to the store service at {}", endpoint.masked_url));
    }
    // There is no deadline, so connect blocks for as long as the channel stays in a connecting
    // state.
    channel->WaitForStateChange(state, gpr_inf_future(GPR_CLOCK_MONOTONIC));
  }
  return channel;
}

}  // namespace config
