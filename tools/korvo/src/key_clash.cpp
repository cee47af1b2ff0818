/*
 * Builds the message for a refused duplicate: it finds the key by number, matches its segments to
 * fields, and shows the record's values through LoadField.
 */
#include "key_clash.h"

#include "fields.h"

#include <algorithm>
#include <cstdio>

namespace korvo::tool {
namespace {

// Offset and size must both match; a segment over part of a field finds no name.
const FieldDesc *FieldOf(const SegmentDesc &seg, const std::vector<FieldDesc> &fields) {
  for (const FieldDesc &f : fields)
    if (f.offset == seg.offset && f.size == seg.length) return &f;
  return nullptr;
}

std::string ValueText(const FieldDesc &shape, std::span<const uint8_t> record) {
  // A segment may have a length its type cannot take; its bytes are then shown raw instead of
  // being decoded.
  if (!FieldSizeFits(shape.type, shape.size)) {
    std::string hex = "0x";
    char buf[3];
    for (std::size_t i = 0; i < shape.size; ++i) {
      std::snprintf(buf, sizeof buf, "%02X", record[shape.offset + i]);
      hex += buf;
    }
    return hex;
  }
  const std::string text = LoadField(shape, record);
  return IsText(shape.type) || IsWideText(shape.type) ? "\"" + text + "\"" : text;
}

std::string Describe(const KeyDesc &key, std::size_t number, const std::vector<FieldDesc> &fields,
                     std::span<const uint8_t> record) {
  std::string names;
  std::string values;
  bool all_named = true;
  for (const SegmentDesc &seg : key.segments) {
    const FieldDesc *field = FieldOf(seg, fields);
    all_named = all_named && field != nullptr;
    if (!names.empty()) names += ", ";
    if (field) names += field->name;
    if (!values.empty()) values += ", ";
    // A segment without a field gets a nameless one of its own shape, so its value can still be
    // read.
    values += ValueText(field ? *field : FieldDesc{"", seg.offset, seg.length, seg.type, 0, {}}, record);
  }
  // One unnamed segment replaces the whole list of names with the key's number.
  if (!all_named) names = "key " + std::to_string(number);
  return names + ": duplicate key " + values;
}

}  // namespace

std::string DescribeDuplicate(const Description &layout, const std::vector<FieldDesc> &fields,
                              std::span<const uint8_t> records, std::size_t index, int key) {
  // `key` is a key number, and numbers may have gaps.
  const auto it = std::find_if(layout.keys.begin(), layout.keys.end(), [&](const KeyDesc &k) { return k.number == key; });
  if (it == layout.keys.end()) return "duplicate value on a unique key";
  const std::size_t length = layout.record_length;
  // Records lie back to back: index 2 at length 100 starts at byte 200.
  return Describe(*it, static_cast<std::size_t>(key), fields, records.subspan(index * length, length));
}

}  // namespace korvo::tool
