// What the codec knows about one message type: for each field number, how the
// field travels and what an error in it is called. A schema is compiled once
// per descriptor, with the schemas of every type reachable from it, and lives
// as long as the process; the schemas of nested types are reached through
// plain pointers, so a walk looks nothing up after its first step.
// schema_of may be called from any thread; schemas are immutable once built.
#pragma once

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/wire.h"

namespace codec {

enum class FieldKind : std::uint8_t {
  kVarint,  // every integer type but the fixed ones, bool, enum
  kFixed32,
  kFixed64,
  kFloat,
  kDouble,
  kString,  // must be UTF-8
  kBytes,
  kMessage,
  kMap,
};

struct MessageSchema;

struct FieldSchema {
  std::uint32_t number = 0;
  FieldKind kind = FieldKind::kVarint;
  bool repeated = false;           // a list; maps are not lists here
  bool implicit_presence = false;  // singular, written only when not at its default
  // The type of a message field; the entry type of a map field.
  const MessageSchema* message = nullptr;
  // "Message.field: " (the oneof's name for a oneof member), the level a
  // decoding error inside this field adds to its path. Empty for the key and
  // value of map entries, which add no level of their own.
  std::string error_label;
};

struct MessageSchema {
  const FieldSchema* find(std::uint32_t number) const {
    if (number < index_by_number.size()) {
      const std::int32_t index = index_by_number[number];
      return index < 0 ? nullptr : &fields[static_cast<std::size_t>(index)];
    }
    return find_beyond_index(number);
  }

  // Whether the encoder must rewrite libprotobuf's encoding of this type: it
  // holds, anywhere in its type tree, a map (written sorted, without default
  // keys and values) or a plain float or double (-0.0 is not written).
  bool needs_rewrite = false;
  std::vector<FieldSchema> fields;  // ascending field numbers
  std::vector<std::int32_t> index_by_number;

 private:
  const FieldSchema* find_beyond_index(std::uint32_t number) const;
};

wire::WireType wire_type_of(FieldKind kind);

inline bool is_packable(FieldKind kind) {
  return kind != FieldKind::kString && kind != FieldKind::kBytes && kind != FieldKind::kMessage &&
         kind != FieldKind::kMap;
}

const MessageSchema& schema_of(const google::protobuf::Descriptor* descriptor);

}  // namespace codec
