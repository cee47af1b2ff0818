#include "key_clash.h"

#include "fields.h"

#include <array>
#include <cstdio>

namespace korvo::tool {
namespace {

// Upper case of every Windows-1252 letter that has one.
constexpr std::array<uint8_t, 256> MakeFoldTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 32);
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) t[c] = static_cast<uint8_t>(c - 0x20);
  t[0x9A] = 0x8A;
  t[0x9C] = 0x8C;
  t[0x9E] = 0x8E;
  t[0xFF] = 0x9F;
  return t;
}
constexpr std::array<uint8_t, 256> kFold = MakeFoldTable();

const FieldDesc *FieldOf(const SegmentDesc &seg, const std::vector<FieldDesc> &fields) {
  for (const FieldDesc &f : fields)
    if (f.offset == seg.offset && f.size == seg.length) return &f;
  return nullptr;
}

std::string ValueText(const FieldDesc &shape, std::span<const uint8_t> record) {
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
  return IsText(shape.type) ? "\"" + text + "\"" : text;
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
    values += ValueText(field ? *field : FieldDesc{"", seg.offset, seg.length, seg.type}, record);
  }
  if (!all_named) names = "key " + std::to_string(number);
  return names + ": duplicate key " + values;
}

std::vector<uint8_t> KeyValue(const KeyDesc &key, const uint8_t *record) {
  std::vector<uint8_t> value;
  for (const SegmentDesc &seg : key.segments)
    value.insert(value.end(), record + seg.offset, record + seg.offset + seg.length);
  return value;
}

}  // namespace

std::string ComparableKey(const KeyDesc &key, const uint8_t *record) {
  std::string out;
  for (const SegmentDesc &seg : key.segments) {
    const uint8_t *b = record + seg.offset;
    std::size_t n = seg.length;
    if (seg.type == FieldType::Lstring) {
      n = std::min<std::size_t>(b[0], seg.length - 1u);
      ++b;
    } else if (seg.type == FieldType::Zstring) {
      n = 0;
      while (n < seg.length && b[n] != 0) ++n;
    }
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(static_cast<char>(seg.case_insensitive ? kFold[b[i]] : b[i]));
    out.push_back('\0');  // keeps "ab" + "c" apart from "a" + "bc"
    out += std::to_string(n);
  }
  return out;
}

std::string DescribeDuplicate(RecordFile &file, const Description &layout,
                              const std::vector<FieldDesc> &fields,
                              std::span<const uint8_t> records, std::size_t index) {
  const std::size_t length = layout.record_length;
  const std::span<const uint8_t> refused = records.subspan(index * length, length);
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const KeyDesc &key = layout.keys[k];
    if (key.duplicates) continue;
    if (file.HasKey(static_cast<int>(k), KeyValue(key, refused.data()), length))
      return Describe(key, k, fields, refused);
    const std::string wanted = ComparableKey(key, refused.data());
    for (std::size_t i = 0; i < index; ++i) {
      if (ComparableKey(key, records.data() + i * length) == wanted)
        return Describe(key, k, fields, refused);
    }
  }
  return "duplicate value on a unique key";
}

}  // namespace korvo::tool
