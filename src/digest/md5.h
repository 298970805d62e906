// The MD5 digest (RFC 1321) of a byte sequence, as 16 raw bytes.
#pragma once

#include <string>
#include <string_view>

namespace digest {

std::string md5(std::string_view bytes);

}  // namespace digest
