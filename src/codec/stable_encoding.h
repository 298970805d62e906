// The encoder's second step for message types whose schema needs_rewrite:
// it takes libprotobuf's encoding of a message and writes it again with
// every map's entries sorted by key (byte order), a map key or value at its
// default left out of its entry (a message value at its default is one that
// encodes to nothing), a plain float or double holding -0.0 left out like
// 0.0, and unknown fields dropped. Everything else is copied as libprotobuf
// wrote it. Callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "codec/schema.h"

namespace codec {

// `libprotobuf_bytes` must be libprotobuf's serialization of a message of
// `schema`'s type.
std::string rewrite_encoding(const MessageSchema& schema, std::string_view libprotobuf_bytes);

}  // namespace codec
