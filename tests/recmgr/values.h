// Key values as bytes, for tables of test cases.
#ifndef KORVO_TESTS_RECMGR_VALUES_H
#define KORVO_TESTS_RECMGR_VALUES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace korvo::test {

using Bytes = std::vector<uint8_t>;

inline Bytes LE(uint64_t v, std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}
inline Bytes Int(int64_t v, std::size_t n) { return LE(static_cast<uint64_t>(v), n); }
// lstring of `width` bytes: length byte, characters, zero padding.
inline Bytes LStr(const std::string &s, std::size_t width) {
  Bytes b(width, 0);
  b[0] = static_cast<uint8_t>(s.size());
  for (std::size_t i = 0; i < s.size() && i + 1 < width; ++i) b[i + 1] = static_cast<uint8_t>(s[i]);
  return b;
}
// Characters then zeros, `width` bytes (string and zstring keys).
inline Bytes Chars(const std::string &s, std::size_t width) {
  Bytes b(width, 0);
  for (std::size_t i = 0; i < s.size() && i < width; ++i) b[i] = static_cast<uint8_t>(s[i]);
  return b;
}
inline Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// IEEE 754 values, little-endian.
inline Bytes F32(float v) {
  uint32_t u = 0;
  std::memcpy(&u, &v, 4);
  return LE(u, 4);
}
inline Bytes F64(double v) {
  uint64_t u = 0;
  std::memcpy(&u, &v, 8);
  return LE(u, 8);
}
// Dates and times as their types store them.
inline Bytes Date(unsigned year, unsigned month, unsigned day) {
  return {static_cast<uint8_t>(day), static_cast<uint8_t>(month), static_cast<uint8_t>(year),
          static_cast<uint8_t>(year >> 8)};
}
inline Bytes Time(unsigned h, unsigned m, unsigned s, unsigned hundredths) {
  return {static_cast<uint8_t>(hundredths), static_cast<uint8_t>(s), static_cast<uint8_t>(m),
          static_cast<uint8_t>(h)};
}
// Packed decimal of `width` bytes from "-1234" (digits only, the scale
// being the field's): sign half byte 0xD for a minus, else `plus`.
inline Bytes Packed(const std::string &value, std::size_t width, uint8_t plus = 0xC) {
  const bool negative = !value.empty() && value[0] == '-';
  std::string digits = negative ? value.substr(1) : value;
  digits.insert(0, 2 * width - 1 - digits.size(), '0');
  Bytes b(width, 0);
  for (std::size_t i = 0; i < digits.size(); ++i)
    b[i / 2] |= static_cast<uint8_t>((digits[i] - '0') << (i % 2 == 0 ? 4 : 0));
  b[width - 1] |= negative ? 0xD : plus;
  return b;
}
// numeric: digits zero-padded to `width`, a negative's last digit as '}' or
// 'J'-'R'.
inline Bytes Numeric(const std::string &value, std::size_t width) {
  const bool negative = !value.empty() && value[0] == '-';
  std::string digits = negative ? value.substr(1) : value;
  digits.insert(0, width - digits.size(), '0');
  if (negative) digits.back() = digits.back() == '0' ? '}' : static_cast<char>('J' + digits.back() - '1');
  return Bytes(digits.begin(), digits.end());
}
// numeric STS: digits zero-padded to width - 1, then '+' or '-'.
inline Bytes Sts(const std::string &value, std::size_t width) {
  const bool negative = !value.empty() && value[0] == '-';
  std::string digits = negative ? value.substr(1) : value;
  digits.insert(0, width - 1 - digits.size(), '0');
  digits.push_back(negative ? '-' : '+');
  return Bytes(digits.begin(), digits.end());
}
// The older floating format: `width` bytes, the exponent last, the sign in
// the top bit of the byte before it, the mantissa below.
inline Bytes BFloat(bool negative, uint8_t exponent, uint64_t mantissa, std::size_t width) {
  Bytes b = LE(mantissa, width - 1);
  if (negative) b.back() |= 0x80;
  b.push_back(exponent);
  return b;
}
// UTF-16LE code units padded to `width` bytes with `pad`.
inline Bytes Wide(const std::u16string &s, std::size_t width, char16_t pad = u' ') {
  Bytes b;
  for (std::size_t i = 0; i < width / 2; ++i) {
    const char16_t u = i < s.size() ? s[i] : pad;
    b.push_back(static_cast<uint8_t>(u));
    b.push_back(static_cast<uint8_t>(u >> 8));
  }
  return b;
}
// A record of `length` bytes holding `key` at offset 0 and `tag` in its last byte.
inline Bytes Record(const Bytes &key, uint8_t tag, std::size_t length = 32) {
  Bytes r(length, 0);
  for (std::size_t i = 0; i < key.size() && i < length; ++i) r[i] = key[i];
  r[length - 1] = tag;
  return r;
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_RECMGR_VALUES_H
