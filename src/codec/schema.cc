/*
 * Compiles each protobuf message type once into a MessageSchema: per field its number, kind,
 * presence, error label and child schema, sorted and indexed by number, plus whether encoding must
 * rewrite the type. Registry builds every reachable type under one mutex, then spreads
 * needs_rewrite from children to parents among the newly built ones. schema_of puts a per-thread
 * pointer cache in front of it; since schemas are never freed or changed once built, those
 * pointers stay valid.
 */
#include "codec/schema.h"

#include <google/protobuf/descriptor.pb.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace codec {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Field numbers up to this one are found through a direct index; rarer,
// larger ones by binary search.
constexpr std::uint32_t kLargestIndexedNumber = 1024;

// Signedness does not matter on the wire, so the 32-bit and the 64-bit fixed types each share a
// kind; every other scalar, enums and bools included, is a varint.
FieldKind kind_of(const FieldDescriptor& field) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32: return FieldKind::kFixed32;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64: return FieldKind::kFixed64;
    case FieldDescriptor::TYPE_FLOAT: return FieldKind::kFloat;
    case FieldDescriptor::TYPE_DOUBLE: return FieldKind::kDouble;
    case FieldDescriptor::TYPE_STRING: return FieldKind::kString;
    case FieldDescriptor::TYPE_BYTES: return FieldKind::kBytes;
    case FieldDescriptor::TYPE_MESSAGE: return field.is_map() ? FieldKind::kMap : FieldKind::kMessage;
    default: return FieldKind::kVarint;
  }
}

// A regular field gets a label like FanThreshold.temp_c: and a member of a real oneof is labelled
// by the oneof, while proto3 optional fields keep their own name; map-entry fields get none, so an
// error path names only the map field.
std::string error_label_of(const FieldDescriptor& field) {
  if (field.containing_type()->options().map_entry()) return {};
  const auto* oneof = field.real_containing_oneof();
  const std::string& name = oneof != nullptr ? oneof->name() : field.name();
  return field.containing_type()->name() + "." + name + ": ";
}

// True when the type has a map field or a float or double with implicit presence; children are
// left to mark_rewrites.
bool needs_rewrite_itself(const MessageSchema& schema) {
  return std::any_of(schema.fields.begin(), schema.fields.end(), [](const FieldSchema& field) {
    const bool plain_floating = field.implicit_presence &&
                                (field.kind == FieldKind::kFloat || field.kind == FieldKind::kDouble);
    return field.kind == FieldKind::kMap || plain_floating;
  });
}

bool holds_rewritten_message(const MessageSchema& schema) {
  return std::any_of(schema.fields.begin(), schema.fields.end(), [](const FieldSchema& field) {
    return field.message != nullptr && field.message->needs_rewrite;
  });
}

// Fields 1, 3 and 2000 give an index of 1025 slots, -1 everywhere but slot 1 (0) and slot 3 (1);
// 2000 is found by find_beyond_index. A type without fields gets a single -1 slot.
void index_fields(MessageSchema& schema) {
  std::sort(schema.fields.begin(), schema.fields.end(),
            [](const FieldSchema& a, const FieldSchema& b) { return a.number < b.number; });
  const std::uint32_t largest = schema.fields.empty() ? 0 : schema.fields.back().number;
  schema.index_by_number.assign(std::min(largest, kLargestIndexedNumber) + 1, -1);
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const std::uint32_t number = schema.fields[i].number;
    if (number <= kLargestIndexedNumber) schema.index_by_number[number] = static_cast<std::int32_t>(i);
  }
}

// Owns every schema ever built. Building happens under the lock; a built
// schema never changes, so readers need no lock once they hold a pointer.
class Registry {
 public:
  const MessageSchema& get(const Descriptor* descriptor) {
    std::lock_guard lock(mutex_);
    std::vector<MessageSchema*> built;
    const MessageSchema& schema = build(descriptor, built);
    mark_rewrites(built);
    return schema;
  }

 private:
  MessageSchema& build(const Descriptor* descriptor, std::vector<MessageSchema*>& built) {
    // The slot is filled before recursing, so a type that reaches itself through its fields gets
    // back its own partly built schema instead of recursing forever; unique_ptr keeps it at one
    // address across rehashes.
    auto [slot, inserted] = schemas_.try_emplace(descriptor);
    if (!inserted) return *slot->second;
    slot->second = std::make_unique<MessageSchema>();
    MessageSchema& schema = *slot->second;
    built.push_back(&schema);
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const FieldDescriptor& field = *descriptor->field(i);
      // Groups do not occur in proto3; left out, they are skipped like unknown fields.
      if (field.type() == FieldDescriptor::TYPE_GROUP) continue;
      FieldSchema compiled;
      compiled.number = static_cast<std::uint32_t>(field.number());
      compiled.kind = kind_of(field);
      compiled.repeated = field.is_repeated() && !field.is_map();
      // Only a singular field without presence, a plain proto3 scalar, string or bytes, has
      // implicit presence; message, optional and oneof fields do not.
      compiled.implicit_presence = !field.is_repeated() && !field.has_presence();
      compiled.error_label = error_label_of(field);
      if (field.message_type() != nullptr) compiled.message = &build(field.message_type(), built);
      schema.fields.push_back(std::move(compiled));
    }
    index_fields(schema);
    return schema;
  }

  // Schemas built earlier are final; among the new ones, a need to rewrite
  // spreads from child to parent until nothing changes (type trees may loop).
  static void mark_rewrites(const std::vector<MessageSchema*>& built) {
    for (MessageSchema* schema : built) schema->needs_rewrite = needs_rewrite_itself(*schema);
    // With A holding B and B holding a map, a pass that meets A before B marks only B, and the
    // next pass marks A.
    for (bool changed = true; changed;) {
      changed = false;
      for (MessageSchema* schema : built) {
        if (!schema->needs_rewrite && holds_rewritten_message(*schema)) {
          schema->needs_rewrite = true;
          changed = true;
        }
      }
    }
  }

  std::mutex mutex_;
  std::unordered_map<const Descriptor*, std::unique_ptr<MessageSchema>> schemas_;
};

Registry& registry() {
  static auto* registry = new Registry();  // never destroyed: threads may outlive static destruction
  return *registry;
}

}  // namespace

// Numbers up to 1024 answer nullptr here, since the direct index decides for them.
const FieldSchema* MessageSchema::find_beyond_index(std::uint32_t number) const {
  if (number <= kLargestIndexedNumber) return nullptr;
  const auto found = std::lower_bound(
      fields.begin(), fields.end(), number,
      [](const FieldSchema& field, std::uint32_t wanted) { return field.number < wanted; });
  return found != fields.end() && found->number == number ? &*found : nullptr;
}

wire::WireType wire_type_of(FieldKind kind) {
  switch (kind) {
    case FieldKind::kVarint: return wire::WireType::kVarint;
    case FieldKind::kFixed32:
    case FieldKind::kFloat: return wire::WireType::kThirtyTwoBit;
    case FieldKind::kFixed64:
    case FieldKind::kDouble: return wire::WireType::kSixtyFourBit;
    default: return wire::WireType::kLengthDelimited;
  }
}

// Only a thread's first lookup of a type takes the registry's lock.
const MessageSchema& schema_of(const Descriptor* descriptor) {
  thread_local std::unordered_map<const Descriptor*, const MessageSchema*> known;
  if (const auto found = known.find(descriptor); found != known.end()) return *found->second;
  const MessageSchema& schema = registry().get(descriptor);
  known.emplace(descriptor, &schema);
  return schema;
}

}  // namespace codec
