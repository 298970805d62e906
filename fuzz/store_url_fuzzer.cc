// STORE_URL as an operator may write it. An accepted URL gives a gRPC target
// ending in its port; whatever is reported (the masked URL, or the refusal's
// text) never shows the password of the URL's userinfo.
#include <unistd.h>
#include <uriparser/Uri.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/store_channel.h"
#include "properties.h"

namespace {

std::string trust_store_path;

// The text after the first ':' of the URL's userinfo, as written.
std::string password_of(const std::string& url) {
  UriUriA uri;
  if (uriParseSingleUriA(&uri, url.c_str(), nullptr) != URI_SUCCESS) return {};
  std::string password;
  if (uri.userInfo.first != nullptr) {
    const std::string_view user_info(uri.userInfo.first, uri.userInfo.afterLast - uri.userInfo.first);
    if (const auto colon = user_info.find(':'); colon != user_info.npos) {
      password = user_info.substr(colon + 1);
    }
  }
  uriFreeUriMembersA(&uri);
  return password;
}

// `shown` is the URL as a log line may show it: it holds the password's text
// fewer times than the URL.
void require_no_password_in(std::string_view shown, const std::string& url) {
  const std::string password = password_of(url);
  if (password.empty() || password.find('*') != std::string::npos) return;
  fuzz::require(fuzz::occurrences(shown, password) < fuzz::occurrences(url, password),
                "the password is not shown");
}

// The URL quoted in a refusal (invalid store URL "<url>": <reason>); empty
// when the refusal does not show the URL (one that is not a URI cannot be
// masked, so it is never shown).
std::string_view quoted_url(std::string_view refusal) {
  const auto open = refusal.find('"');
  const auto close = refusal.rfind("\": ");
  if (open == refusal.npos || close == refusal.npos || open >= close) return {};
  return refusal.substr(open + 1, close - open - 1);
}

}  // namespace

// The trust anchors are read but never used here: any non-empty file will do.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char path[] = "/tmp/orvane-fuzz-trust-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, "-\n", 2) != 2 || close(fd) != 0) return 1;
  trust_store_path = path;
  std::atexit([] { unlink(trust_store_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  if (url.find('\0') != std::string::npos) return 0;  // an environment value holds no NUL
  const auto endpoint = config::store_endpoint(url, trust_store_path);
  if (!endpoint.ok()) {
    fuzz::require(endpoint.status().error_code() == grpc::StatusCode::INVALID_ARGUMENT,
                  "a refused URL is INVALID_ARGUMENT");
    require_no_password_in(quoted_url(endpoint.status().error_message()), url);
    return 0;
  }
  fuzz::require(!endpoint->target.empty() && endpoint->target.find(':') != std::string::npos,
                "the target names a host and a port");
  fuzz::require(endpoint->credentials != nullptr, "the endpoint has credentials");
  require_no_password_in(endpoint->masked_url, url);
  return 0;
}
