// The three environment variables the service reads once at start-up, and
// their defaults. There is no configuration file.
#pragma once

#include <string>
#include <string_view>

namespace config {

inline constexpr std::string_view DEFAULT_STORE_URL = "http://127.0.0.1:3001";
inline constexpr std::string_view DEFAULT_REDIS_URL = "redis://127.0.0.1:6379";
inline constexpr std::string_view DEFAULT_PORT = "3003";

// The variable's value, or `fallback` when it is absent or not valid UTF-8.
// An empty value is a value: it is returned as is.
std::string env_or(const char* name, std::string_view fallback);

}  // namespace config
