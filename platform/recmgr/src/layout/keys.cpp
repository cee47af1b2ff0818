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

// The same letters as code units: Windows-1252's letters outside Latin-1
// stand at their Unicode places there.
uint16_t FoldUnit(uint16_t u) {
  if (u < 0x80) return kFold[u];
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<uint16_t>(u - 0x20);
  switch (u) {
    case 0x0161: return 0x0160;  // s caron
    case 0x0153: return 0x0152;  // oe ligature
    case 0x017E: return 0x017D;  // z caron
    case 0x00FF: return 0x0178;  // y diaeresis
    default: return u;
  }
}

// The class byte some forms start with: it puts the values of a sign
// before the next, and what holds no value after them all.
enum Class : uint8_t { kNegative = 0, kZero = 1, kPositive = 2, kNoValue = 3 };

uint64_t LoadLE(const uint8_t *b, std::size_t n) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= uint64_t{b[i]} << (8 * i);
  return v;
}

void AppendBigEndian(uint64_t v, std::size_t n, std::string *out) {
  for (std::size_t i = n; i-- > 0;) out->push_back(static_cast<char>(v >> (8 * i)));
}

void AppendBytes(const uint8_t *b, std::size_t n, std::string *out) {
  out->append(reinterpret_cast<const char *>(b), n);
}

void AppendNoValue(const uint8_t *b, std::size_t n, std::string *out) {
  out->push_back(static_cast<char>(kNoValue));
  AppendBytes(b, n, out);
}

// IEEE 754's total order: -NaN, -inf, ..., -0, +0, ..., +inf, +NaN.
void AppendFloat(const uint8_t *b, std::size_t n, std::string *out) {
  const uint64_t sign = uint64_t{1} << (8 * n - 1);
  const uint64_t mask = n == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
  uint64_t v = LoadLE(b, n);
  v = (v & sign) ? ~v & mask : v | sign;
  AppendBigEndian(v, n, out);
}

// The older format: exponent in the last byte (0 is the value 0, whatever
// the other bytes say), the sign in the top bit of the byte before it.
void AppendBFloat(const uint8_t *b, std::size_t n, std::string *out) {
  const unsigned mantissaBits = 8 * static_cast<unsigned>(n - 1) - 1;
  const uint64_t mantissa = LoadLE(b, n - 1) & ((uint64_t{1} << mantissaBits) - 1);
  const uint64_t magnitude = b[n - 1] == 0 ? 0 : (uint64_t{b[n - 1]} << mantissaBits) | mantissa;
  const uint64_t middle = uint64_t{1} << (8 * n - 1);
  const bool negative = (b[n - 2] & 0x80) != 0;
  AppendBigEndian(negative ? middle - magnitude : middle + magnitude, n, out);
}

bool LeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysIn(unsigned month, unsigned year) {
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

void AppendDate(const uint8_t *b, std::string *out) {
  const unsigned day = b[0], month = b[1], year = b[2] | (b[3] << 8);
  if (day == 0 && month == 0 && year == 0) {
    out->append(5, '\0');  // no date: before every date
  } else if (month >= 1 && month <= 12 && day >= 1 && day <= DaysIn(month, year)) {
    out->push_back(1);
    AppendBigEndian(year, 2, out);
    out->push_back(static_cast<char>(month));
    out->push_back(static_cast<char>(day));
  } else {
    out->push_back(2);
    AppendBytes(b, 4, out);
  }
}

void AppendTime(const uint8_t *b, std::string *out) {
  if (b[0] < 100 && b[1] < 60 && b[2] < 60 && b[3] < 24) {
    out->push_back(0);
    for (std::size_t i = 4; i-- > 0;) out->push_back(static_cast<char>(b[i]));
  } else {
    out->push_back(1);
    AppendBytes(b, 4, out);
  }
}

// Digits of the same count and scale compare as their magnitudes; a
// negative's are inverted so that the larger magnitude comes first.
void AppendSigned(bool negative, bool zero, const std::string &digits, std::string *out) {
  out->push_back(static_cast<char>(zero ? kZero : negative ? kNegative : kPositive));
  for (const char d : digits) out->push_back(zero ? '\0' : negative ? static_cast<char>(~d) : d);
}

// Packed decimal: two digits a byte, the last half byte the sign.
void AppendDecimal(const uint8_t *b, std::size_t n, std::string *out) {
  std::string digits(reinterpret_cast<const char *>(b), n);
  digits[n - 1] = static_cast<char>(b[n - 1] & 0xF0);
  bool zero = true;
  for (std::size_t i = 0; i < 2 * n - 1; ++i) {
    const unsigned d = i % 2 == 0 ? b[i / 2] >> 4 : b[i / 2] & 0x0F;
    if (d > 9) return AppendNoValue(b, n, out);
    zero = zero && d == 0;
  }
  const unsigned sign = b[n - 1] & 0x0F;
  AppendSigned(sign == 0xD || sign == 0xB, zero, digits, out);
}

// ASCII digits; numeric's last character carries the sign over its digit,
// numeric STS ends in a sign character of its own. One byte more than the
// value, room for no value's class and bytes.
void AppendNumeric(const uint8_t *b, std::size_t n, bool sts, std::string *out) {
  const std::size_t count = sts ? n - 1 : n;
  std::string digits;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (b[i] < '0' || b[i] > '9') return AppendNoValue(b, n, out);
    digits.push_back(static_cast<char>(b[i] - '0'));
  }
  const uint8_t last = b[n - 1];
  bool negative = false;
  if (sts) {
    if (last != '+' && last != '-' && last != ' ') return AppendNoValue(b, n, out);
    negative = last == '-';
  } else if (last >= '0' && last <= '9') {
    digits.push_back(static_cast<char>(last - '0'));
  } else if (last == '{' || last == '}') {
    digits.push_back(0);
    negative = last == '}';
  } else if (last >= 'A' && last <= 'I') {
    digits.push_back(static_cast<char>(last - 'A' + 1));
  } else if (last >= 'J' && last <= 'R') {
    digits.push_back(static_cast<char>(last - 'J' + 1));
    negative = true;
  } else {
    return AppendNoValue(b, n, out);
  }
  const bool zero = digits.find_first_not_of('\0') == std::string::npos;
  AppendSigned(negative, zero, digits, out);
  out->append(n - count, '\0');  // the STS sign's place
}

// `weights`: a unit below 256 takes its value's weight; the units above
// stay above every weight, in their own order.
void AppendWide(const uint8_t *b, std::size_t n, bool zeroEnded, bool fold, const uint8_t *weights, std::string *out) {
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    uint16_t u = static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
    if (zeroEnded && u == 0) break;
    if (fold) u = FoldUnit(u);
    if (weights != nullptr && u < 256) u = weights[u];
    AppendBigEndian(u, 2, out);
  }
  out->append(n - i, '\0');
}

// The text types: their characters (folded, or weighed by `weights`), then
// what the type keeps beside them.
void AppendText(const Segment &seg, const uint8_t *b, const uint8_t *weights, std::string *out) {
  const std::size_t n = seg.length;
  auto text = [&](const uint8_t *c, std::size_t count, std::size_t width) {
    for (std::size_t i = 0; i < count; ++i)
      out->push_back(static_cast<char>(weights != nullptr ? weights[c[i]] : seg.caseInsensitive ? kFold[c[i]] : c[i]));
    out->append(width - count, '\0');
  };
  switch (seg.type) {
    case KeyType::LString: {
      const std::size_t len = b[0] < n - 1 ? b[0] : n - 1;
      text(b + 1, len, n - 1);
      out->push_back(static_cast<char>(len));
      break;
    }
    case KeyType::ZString: {
      std::size_t len = 0;
      while (len < n && b[len] != 0) ++len;
      text(b, len, n);
      break;
    }
    case KeyType::WString:
    case KeyType::WZString:
      AppendWide(b, n, seg.type == KeyType::WZString, seg.caseInsensitive, weights, out);
      break;
    default:
      text(b, n, n);
      break;
  }
}

void AppendSegment(const Segment &seg, const uint8_t *b, std::string *out) {
  const std::size_t start = out->size();
  const std::size_t n = seg.length;
  switch (seg.type) {
    case KeyType::String:
    case KeyType::LString:
    case KeyType::ZString:
    case KeyType::WString:
    case KeyType::WZString:
      // Equal weights order by the plain form that follows them.
      if (seg.collation) AppendText(seg, b, CollationWeights(seg.collation), out);
      AppendText(seg, b, nullptr, out);
      break;
    case KeyType::Integer:
    case KeyType::AutoIncrement:
    case KeyType::Currency:
      AppendBigEndian(LoadLE(b, n) ^ (uint64_t{1} << (8 * n - 1)), n, out);
      break;
    case KeyType::Unsigned:  // any even length: byte by byte from the last
      for (std::size_t i = 0; i < n; ++i) out->push_back(static_cast<char>(b[n - 1 - i]));
      break;
    case KeyType::Logical:
    case KeyType::Timestamp:
      AppendBigEndian(LoadLE(b, n), n, out);
      break;
    case KeyType::Float:
      AppendFloat(b, n, out);
      break;
    case KeyType::BFloat:
      AppendBFloat(b, n, out);
      break;
    case KeyType::Date:
      AppendDate(b, out);
      break;
    case KeyType::Time:
      AppendTime(b, out);
      break;
    case KeyType::Decimal:
    case KeyType::Money:
      AppendDecimal(b, n, out);
      break;
    case KeyType::Numeric:
    case KeyType::NumericSts:
      AppendNumeric(b, n, seg.type == KeyType::NumericSts, out);
      break;
    case KeyType::Guid:
      AppendBytes(b, n, out);
      break;
  }
  if (seg.descending) {
    for (std::size_t i = start; i < out->size(); ++i)
      (*out)[i] = static_cast<char>(~static_cast<uint8_t>((*out)[i]));
  }
}

}  // namespace

std::size_t FormWidth(const Segment &seg) {
  if (seg.collation) return 2u * seg.length;
  switch (seg.type) {
    case KeyType::Date: case KeyType::Time: case KeyType::Decimal: case KeyType::Money:
    case KeyType::Numeric: case KeyType::NumericSts:
      return seg.length + 1u;
    default:
      return seg.length;
  }
}

bool LeftOut(const KeyDef &key, const uint8_t *record) {
  if (key.null == NullKey::None) return false;
  const bool any = key.null == NullKey::Any;
  for (const Segment &seg : key.segments) {
    const uint8_t *b = record + seg.offset;
    bool null = true;
    for (std::size_t i = 0; null && i < seg.length; ++i) null = b[i] == seg.nullValue;
    if (null == any) return any;  // the first null segment decides Any, the first value All
  }
  return !any;
}

bool NormaliseRecordKey(const KeyDef &key, const uint8_t *record, std::string *out) {
  out->clear();
  if (LeftOut(key, record)) return false;
  for (const Segment &seg : key.segments) AppendSegment(seg, record + seg.offset, out);
  return true;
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
