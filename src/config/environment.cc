/*
 * Reads one environment variable, refusing values that are not UTF-8.
 */
#include "config/environment.h"

#include <cstdlib>

#include "codec/utf8.h"

namespace config {

std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  // A value that is not UTF-8 falls back as if it were unset, so callers always get text.
  if (value == nullptr || !codec::is_utf8(value)) return std::string(fallback);
  return value;
}

}  // namespace config
