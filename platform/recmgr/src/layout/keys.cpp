#include "layout/keys.h"

#include <array>
#include <cstring>

namespace korvo::recmgr {
namespace {

// Upper case of every Windows-1252 letter that has one.
constexpr std::array<uint8_t, 256> MakeFoldTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 32);
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) t[c] = static_cast<uint8_t>(c - 0x20);
  t[0x9A] = 0x8A;  // s caron
  t[0x9C] = 0x8C;  // oe ligature
  t[0x9E] = 0x8E;  // z caron
  t[0xFF] = 0x9F;  // y diaeresis
  return t;
}
constexpr std::array<uint8_t, 256> kFold = MakeFoldTable();

void AppendSegment(const Segment &seg, const uint8_t *b, std::string *out) {
  const std::size_t start = out->size();
  const std::size_t n = seg.length;
  auto text = [&](std::size_t count, std::size_t width) {
    for (std::size_t i = 0; i < count; ++i)
      out->push_back(static_cast<char>(seg.caseInsensitive ? kFold[b[i]] : b[i]));
    out->append(width - count, '\0');
  };
  switch (seg.type) {
    case KeyType::String:
      text(n, n);
      break;
    case KeyType::LString: {
      const std::size_t len = b[0] < n - 1 ? b[0] : n - 1;
      ++b;
      text(len, n - 1);
      out->push_back(static_cast<char>(len));
      break;
    }
    case KeyType::ZString: {
      std::size_t len = 0;
      while (len < n && b[len] != 0) ++len;
      text(len, n);
      break;
    }
    case KeyType::Integer:
    case KeyType::AutoIncrement:
      for (std::size_t i = 0; i < n; ++i) {
        uint8_t c = b[n - 1 - i];
        if (i == 0) c ^= 0x80;
        out->push_back(static_cast<char>(c));
      }
      break;
    case KeyType::Unsigned:
      for (std::size_t i = 0; i < n; ++i) out->push_back(static_cast<char>(b[n - 1 - i]));
      break;
  }
  if (seg.descending) {
    for (std::size_t i = start; i < out->size(); ++i)
      (*out)[i] = static_cast<char>(~static_cast<uint8_t>((*out)[i]));
  }
}

}  // namespace

void NormaliseRecordKey(const KeyDef &key, const uint8_t *record, std::string *out) {
  out->clear();
  for (const Segment &seg : key.segments) AppendSegment(seg, record + seg.offset, out);
}

void NormaliseKeyValue(const KeyDef &key, const uint8_t *value, std::string *out) {
  out->clear();
  for (const Segment &seg : key.segments) {
    AppendSegment(seg, value, out);
    value += seg.length;
  }
}

void ExtractKeyValue(const KeyDef &key, const uint8_t *record, uint8_t *out) {
  if (key.segments.size() == 1) {  // most keys: one copy, no loop
    std::memcpy(out, record + key.segments[0].offset, key.length);
    return;
  }
  for (const Segment &seg : key.segments) {
    std::memcpy(out, record + seg.offset, seg.length);
    out += seg.length;
  }
}

int64_t LoadSigned(const uint8_t *p, std::size_t len) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < len; ++i) v |= uint64_t{p[i]} << (8 * i);
  if (len < 8 && (p[len - 1] & 0x80)) v |= ~uint64_t{0} << (8 * len);
  return static_cast<int64_t>(v);
}

void StoreSigned(uint8_t *p, std::size_t len, int64_t value) {
  const auto v = static_cast<uint64_t>(value);
  for (std::size_t i = 0; i < len; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t MaxSigned(std::size_t len) {
  return len >= 8 ? INT64_MAX : (int64_t{1} << (8 * len - 1)) - 1;
}

}  // namespace korvo::recmgr
