// Small JSON objects whose members are all strings, written as one line, for
// output lines that have no protobuf message of their own.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace cli {

// {"name":"value",...} in the order given, the strings escaped as JSON wants.
std::string json_object(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members);

}  // namespace cli
