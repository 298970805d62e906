/*
 * Checks received bytes against a schema in one recursive pass and stops at the first fault.
 * fields reads each key, looks the number up and hands a known field to value, which checks the
 * wire type and dispatches to string, bytes, scalar, packed or nested; unknown fields go to skip,
 * and groups to group. Each helper advances `at` and reports failure through fail, which keeps the
 * reason. As a failure unwinds, fields adds each enclosing field's label, so error_text reads
 * innermost level first.
 */
#include "codec/strict_check.h"

#include <vector>

#include "codec/utf8.h"

namespace codec {
namespace {

using wire::WireType;

// Nesting of messages, map entries and groups allowed below the top level.
constexpr std::uint32_t kRecursionLimit = 100;

// One pass over the bytes. Like the decoder it imitates, it bounds each
// read by the end of the whole input, not by the end of the enclosing
// message: a field that runs past its message's end is read, and the
// message then fails with "delimited length exceeded".
class Checker {
 public:
  // Only the end of the whole input is kept; each message's limit is passed down as an argument.
  explicit Checker(std::string_view bytes) : end_(wire::bytes_of(bytes) + bytes.size()) {}

  bool fields(const MessageSchema& schema, const std::uint8_t*& at, const std::uint8_t* limit,
              std::uint32_t depth_left) {
    // Reading stops at the message's limit, but a field may end past it; nested then reports that
    // through within.
    while (at < limit) {
      std::uint32_t number = 0;
      WireType wire = WireType::kVarint;
      if (!key(at, number, wire)) return false;
      const FieldSchema* field = schema.find(number);
      if (field == nullptr) {
        saw_unknown_field_ = true;
        if (!skip(number, wire, at, depth_left)) return false;
      } else if (!value(*field, wire, at, depth_left)) {
        // Labels are pushed while the failure unwinds, so the deepest field comes first; map keys
        // and values have empty labels and add no level. Only a pointer is kept, so the schema
        // must outlive the checker.
        if (!field->error_label.empty()) path_.push_back(&field->error_label);
        return false;
      }
    }
    return true;
  }

  std::string error_text() const {
    std::string text;
    for (const std::string* level : path_) text += *level;
    return text + reason_;
  }

  bool saw_unknown_field() const { return saw_unknown_field_; }

 private:
  bool fail(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }

  bool varint(const std::uint8_t*& at, std::uint64_t& value) {
    // A failed read records its reason through fail, and the || chain still yields false.
    return wire::read_varint(at, end_, value) || fail("invalid varint");
  }

  bool key(const std::uint8_t*& at, std::uint32_t& number, WireType& wire) {
    std::uint64_t key = 0;
    if (!varint(at, key)) return false;
    // Keys above 32 bits are refused before the number is taken from the low 32 bits.
    if (key > UINT32_MAX) return fail("invalid key value: " + std::to_string(key));
    const auto wire_value = static_cast<std::uint8_t>(key & 0x07);
    // The values 6 and 7 fit in the three bits but name no wire type.
    if (wire_value > wire::kLastWireType) {
      return fail("invalid wire type value: " + std::to_string(wire_value));
    }
    wire = static_cast<WireType>(wire_value);
    number = static_cast<std::uint32_t>(key) >> 3;
    // Tag 0 is refused; after the shift, every accepted key yields a number below 2^29.
    return number != 0 || fail("invalid tag value: 0");
  }

  bool value(const FieldSchema& field, WireType wire, const std::uint8_t*& at,
             std::uint32_t depth_left) {
    // Packed encoding is accepted for any repeated packable field, whatever its own wire type.
    if (field.repeated && is_packable(field.kind) && wire == WireType::kLengthDelimited) {
      return packed(field.kind, at);
    }
    const WireType expected = wire_type_of(field.kind);
    if (wire != expected) {
      return fail("invalid wire type: " + std::string(wire::wire_type_name(wire)) + " (expected " +
                  std::string(wire::wire_type_name(expected)) + ")");
    }
    switch (field.kind) {
      case FieldKind::kString: return string(at);
      case FieldKind::kBytes: return bytes(at);
      case FieldKind::kMessage:
      // A map field is checked as a message of its entry type.
      case FieldKind::kMap: return nested(*field.message, at, depth_left);
      default: return scalar(field.kind, at);
    }
  }

  bool scalar(FieldKind kind, const std::uint8_t*& at) {
    switch (kind) {
      case FieldKind::kFixed32:
      case FieldKind::kFloat: return fixed(at, 4);
      case FieldKind::kFixed64:
      case FieldKind::kDouble: return fixed(at, 8);
      default: {
        std::uint64_t ignored = 0;
        return varint(at, ignored);
      }
    }
  }

  bool fixed(const std::uint8_t*& at, std::size_t width) {
    // Measured against the end of the whole input, not against the message's limit.
    if (static_cast<std::size_t>(end_ - at) < width) return fail("buffer underflow");
    at += width;
    return true;
  }

  bool delimited(const std::uint8_t*& at, const std::uint8_t*& limit) {
    std::uint64_t length = 0;
    if (!varint(at, length)) return false;
    // The length is compared with what is left of the input, so `limit` never points past end_.
    if (length > static_cast<std::uint64_t>(end_ - at)) return fail("buffer underflow");
    limit = at + length;
    return true;
  }

  bool within(const std::uint8_t* at, const std::uint8_t* limit) {
    // The last element or field must end exactly at the limit; one that ran past it fails here.
    return at == limit || fail("delimited length exceeded");
  }

  bool bytes(const std::uint8_t*& at) {
    const std::uint8_t* limit = nullptr;
    if (!delimited(at, limit)) return false;
    at = limit;
    return true;
  }

  bool string(const std::uint8_t*& at) {
    const std::uint8_t* limit = nullptr;
    if (!delimited(at, limit)) return false;
    const std::string_view text = wire::text_of(at, limit);
    at = limit;
    // The bytes are consumed before the UTF-8 check, and the check's result alone decides success.
    return is_utf8(text) || fail("invalid string value: data is not UTF-8 encoded");
  }

  bool packed(FieldKind kind, const std::uint8_t*& at) {
    const std::uint8_t* limit = nullptr;
    if (!delimited(at, limit)) return false;
    while (at < limit) {
      if (!scalar(kind, at)) return false;
    }
    return within(at, limit);
  }

  bool nested(const MessageSchema& schema, const std::uint8_t*& at, std::uint32_t depth_left) {
    // Each nested message uses one level; with the top-level budget of 100, a message 101 levels
    // below the top fails here.
    if (depth_left == 0) return fail("recursion limit reached");
    const std::uint8_t* limit = nullptr;
    if (!delimited(at, limit)) return false;
    return fields(schema, at, limit, depth_left - 1) && within(at, limit);
  }

  bool skip(std::uint32_t number, WireType wire, const std::uint8_t*& at,
            std::uint32_t depth_left) {
    // Unknown fields draw on the same nesting budget, so deep groups reach the same limit as deep
    // messages.
    if (depth_left == 0) return fail("recursion limit reached");
    switch (wire) {
      case WireType::kVarint: return scalar(FieldKind::kVarint, at);
      case WireType::kThirtyTwoBit: return fixed(at, 4);
      case WireType::kSixtyFourBit: return fixed(at, 8);
      case WireType::kLengthDelimited: return bytes(at);
      case WireType::kStartGroup: return group(number, at, depth_left);
      case WireType::kEndGroup: return fail("unexpected end group tag");
    }
    return true;
  }

  bool group(std::uint32_t number, const std::uint8_t*& at, std::uint32_t depth_left) {
    for (;;) {
      std::uint32_t inner = 0;
      WireType wire = WireType::kVarint;
      if (!key(at, inner, wire)) return false;
      // The group ends only at an end-group tag with its own number; an end-group tag with any
      // other number is an error.
      if (wire == WireType::kEndGroup) return inner == number || fail("unexpected end group tag");
      // Fields inside the group are checked one level deeper than the group itself.
      if (!skip(inner, wire, at, depth_left - 1)) return false;
    }
  }

  const std::uint8_t* end_;
  // Set by unknown fields at any message level; fields inside an unknown group are not counted
  // separately.
  bool saw_unknown_field_ = false;
  std::string reason_;
  std::vector<const std::string*> path_;
};

}  // namespace

StrictCheck check_strictly(const MessageSchema& schema, std::string_view bytes) {
  Checker checker(bytes);
  const std::uint8_t* at = wire::bytes_of(bytes);
  StrictCheck result;
  // The whole input is the top-level message, with the full nesting budget.
  if (!checker.fields(schema, at, at + bytes.size(), kRecursionLimit)) {
    result.error = checker.error_text();
  }
  // Reported whether or not the check failed.
  result.saw_unknown_field = checker.saw_unknown_field();
  return result;
}

}  // namespace codec
