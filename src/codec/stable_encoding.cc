/*
 * Rewrites libprotobuf's encoding in one pass, copying runs of fields untouched and reworking only
 * the fields whose schema calls for it. rewrite_message walks a message with read_field and keeps
 * copy_from at the start of the pending unchanged run. A field that needs work first flushes that
 * run, then is dropped, rewritten recursively as a message, or handed with the entries that follow
 * it to rewrite_map. Maps are written again through entry_of, a sort on key bytes and write_entry.
 * write_delimited sizes each rewritten length prefix after its body is written.
 */
#include "codec/stable_encoding.h"

#include <algorithm>
#include <vector>

namespace codec {
namespace {

using wire::WireType;

// One field of libprotobuf's output, which is well-formed by construction.
struct RawField {
  std::uint32_t number = 0;
  WireType wire = WireType::kVarint;
  const std::uint8_t* begin = nullptr;      // the key
  const std::uint8_t* after_key = nullptr;  // the length of a length-delimited field
  const std::uint8_t* payload = nullptr;    // the value, after any length
  const std::uint8_t* end = nullptr;

  std::string_view whole() const { return wire::text_of(begin, end); }
  std::string_view key() const { return wire::text_of(begin, after_key); }
  std::string_view value() const { return wire::text_of(payload, end); }
};

// Reads one field at `at`, moves `at` past it and records where its key, length and value begin;
// it relies on the input being well-formed, as libprotobuf's output is.
RawField read_field(const std::uint8_t*& at, const std::uint8_t* end) {
  RawField field;
  field.begin = at;
  std::uint64_t key = 0;
  wire::read_varint(at, end, key);
  field.number = static_cast<std::uint32_t>(key >> 3);
  field.wire = static_cast<WireType>(key & 0x07);
  field.after_key = at;
  // Holds the length of a length-delimited field, so the payload can be found by stepping back
  // from the field's end.
  std::uint64_t number = 0;
  switch (field.wire) {
    case WireType::kVarint: wire::read_varint(at, end, number); break;
    case WireType::kThirtyTwoBit: at += 4; break;
    case WireType::kSixtyFourBit: at += 8; break;
    case WireType::kLengthDelimited:
      wire::read_varint(at, end, number);
      at += number;
      break;
    case WireType::kStartGroup:
      // A group is passed over by reading its inner fields, recursively, until the end-group field
      // has been read.
      while (at < end && read_field(at, end).wire != WireType::kEndGroup) {
      }
      break;
    case WireType::kEndGroup: break;
  }
  // For every other wire type the value starts right after the key: the varint or fixed-width
  // bytes themselves.
  field.payload = field.wire == WireType::kLengthDelimited ? at - number : field.after_key;
  field.end = at;
  return field;
}

// Whether a field read from libprotobuf's output is the schema's field: an
// unknown field kept from parsing may reuse a known number with another
// wire type.
bool matches(const FieldSchema& field, const RawField& raw) {
  // A repeated packable field may come either unpacked, with its own wire type, or packed as one
  // length-delimited field.
  if (raw.wire == wire_type_of(field.kind)) return true;
  return field.repeated && is_packable(field.kind) && raw.wire == WireType::kLengthDelimited;
}

// Whether a value is its type's default; floats count +0.0 and -0.0.
bool is_default(FieldKind kind, std::string_view value) {
  const auto all_zero = [](std::string_view bytes) {
    return bytes.find_first_not_of('\0') == std::string_view::npos;
  };
  switch (kind) {
    // A zero varint is the single byte 0x00 of a minimal encoding; a padded form such as 0x80 0x00
    // does not count.
    case FieldKind::kVarint: return value.size() == 1 && value[0] == '\0';
    case FieldKind::kFixed32:
    case FieldKind::kFixed64: return all_zero(value);
    case FieldKind::kFloat:
    case FieldKind::kDouble:
      // The bytes are little-endian, so the sign is the top bit of the last byte: -0.0f is 00 00
      // 00 80, and masking with 0x7F leaves all zero.
      return all_zero(value.substr(0, value.size() - 1)) && (value.back() & 0x7F) == 0;
    // Strings, bytes, messages and maps: value() is the payload after the length, empty exactly
    // when the length is 0.
    default: return value.empty();
  }
}

bool needs_rewrite(const FieldSchema& field, const RawField& raw) {
  switch (field.kind) {
    // Always, because entries must be sorted and their defaults removed.
    case FieldKind::kMap: return true;
    case FieldKind::kMessage: return field.message->needs_rewrite;
    case FieldKind::kFloat:
    // Only an implicit-presence float or double at its default is dropped; a value under explicit
    // presence or in a list is kept as written.
    case FieldKind::kDouble: return field.implicit_presence && is_default(field.kind, raw.value());
    default: return false;
  }
}

// Writes a length prefix and what `write_body` appends, sizing the prefix
// once the body is known.
template <typename WriteBody>
void write_delimited(std::string& out, WriteBody write_body) {
  const std::size_t length_at = out.size();
  // One byte is reserved for the length, which is enough for any body under 128 bytes.
  out.push_back('\0');
  write_body();
  const std::size_t length = out.size() - length_at - 1;
  if (length < 0x80) {
    out[length_at] = static_cast<char>(length);
    return;
  }
  std::string prefix;
  wire::append_varint(prefix, length);
  // A longer body needs a longer varint: a 200-byte body gets 0xC8 0x01, so the one reserved byte
  // becomes two and the body shifts right by one.
  out.replace(length_at, 1, prefix);
}

struct MapEntry {
  RawField key;
  RawField value;
  // An absent part stays false, and its RawField keeps null pointers, whose value() is an empty
  // view.
  bool has_key = false;
  bool has_value = false;
};

MapEntry entry_of(const RawField& field) {
  MapEntry entry;
  const std::uint8_t* at = field.payload;
  while (at < field.end) {
    const RawField part = read_field(at, field.end);
    // Fields other than 1 and 2 are ignored; a repeated key or value leaves the last one read.
    if (part.number == 1) {
      entry.key = part;
      entry.has_key = true;
    } else if (part.number == 2) {
      entry.value = part;
      entry.has_value = true;
    }
  }
  return entry;
}

void rewrite_message(const MessageSchema& schema, std::string_view bytes, std::string& out);

void write_entry(const MessageSchema& entry_schema, const MapEntry& entry, std::string& out) {
  // Map entry types carry the key as field 1 and the value as field 2.
  const FieldSchema& key = *entry_schema.find(1);
  const FieldSchema& value = *entry_schema.find(2);
  // The key is copied whole, with its own field key, unless it is at its default.
  if (entry.has_key && !is_default(key.kind, entry.key.value())) out.append(entry.key.whole());
  if (!entry.has_value) return;
  if (value.kind == FieldKind::kMessage && value.message->needs_rewrite) {
    const std::size_t value_at = out.size();
    out.append(entry.value.key());
    write_delimited(out, [&] { rewrite_message(*value.message, entry.value.value(), out); });
    // Nothing was written beyond the field key and a one-byte zero length, so the value message
    // encodes to nothing and is removed along with its key.
    const bool empty = out.size() == value_at + entry.value.key().size() + 1;
    if (empty) out.resize(value_at);
    return;
  }
  // Other values, including messages that need no rewrite, are copied whole unless their payload
  // is the default.
  if (!is_default(value.kind, entry.value.value())) out.append(entry.value.whole());
}

// Writes `first` and the entries of the same map that follow it.
void rewrite_map(const FieldSchema& map, const RawField& first, const std::uint8_t*& at,
                 const std::uint8_t* end, std::string& out) {
  std::vector<MapEntry> entries{entry_of(first)};
  // Only entries that follow one another directly are gathered; a field of another number or wire
  // type ends the run and is left to rewrite_message.
  while (at < end) {
    const std::uint8_t* next_at = at;
    const RawField next = read_field(next_at, end);
    if (next.number != first.number || !matches(map, next)) break;
    entries.push_back(entry_of(next));
    // `at` moves only once the entry is accepted, so the field that ends the run is read again by
    // the caller.
    at = next_at;
  }
  std::sort(entries.begin(), entries.end(), [](const MapEntry& a, const MapEntry& b) {
    // Keys compare as unsigned bytes, so varint keys are not in numeric order: 1 (01), 2 (02), 128
    // (80 01), 256 (80 02), 129 (81 01). An entry with no key sorts as an empty key, and std::sort
    // leaves entries with equal keys in unspecified order.
    return a.key.value() < b.key.value();
  });
  for (const MapEntry& entry : entries) {
    // Each entry is written again under the map's own field key, taken from the first entry.
    out.append(first.key());
    write_delimited(out, [&] { write_entry(*map.message, entry, out); });
  }
}

void rewrite_message(const MessageSchema& schema, std::string_view bytes, std::string& out) {
  const std::uint8_t* at = wire::bytes_of(bytes);
  const std::uint8_t* const end = at + bytes.size();
  // Start of the bytes already read but not yet copied; a field that needs no change only
  // lengthens this run.
  const std::uint8_t* copy_from = at;
  while (at < end) {
    const RawField raw = read_field(at, end);
    const FieldSchema* field = schema.find(raw.number);
    const bool known = field != nullptr && matches(*field, raw);
    // The field stays in the pending run and is copied later together with its neighbours.
    if (known && !needs_rewrite(*field, raw)) continue;
    // Flushes the run before this field; the field itself is then rewritten below or left out.
    out.append(wire::text_of(copy_from, raw.begin));
    if (known && field->kind == FieldKind::kMap) {
      // Also consumes the map entries that follow, moving `at` past them.
      rewrite_map(*field, raw, at, end, out);
    } else if (known && field->kind == FieldKind::kMessage) {
      out.append(raw.key());
      write_delimited(out, [&] { rewrite_message(*field->message, raw.value(), out); });
    }
    // Anything else here is left out: an unknown field, or a plain -0.0.
    copy_from = at;
  }
  // Copies the run left after the last field that changed.
  out.append(wire::text_of(copy_from, end));
}

}  // namespace

std::string rewrite_encoding(const MessageSchema& schema, std::string_view libprotobuf_bytes) {
  std::string out;
  out.reserve(libprotobuf_bytes.size());  // the rewrite never grows the encoding
  rewrite_message(schema, libprotobuf_bytes, out);
  return out;
}

}  // namespace codec
