// Key values as bytes, for tables of test cases.
#ifndef KORVO_TESTS_RECMGR_VALUES_H
#define KORVO_TESTS_RECMGR_VALUES_H

#include <cstdint>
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
// A record of `length` bytes holding `key` at offset 0 and `tag` in its last byte.
inline Bytes Record(const Bytes &key, uint8_t tag, std::size_t length = 32) {
  Bytes r(length, 0);
  for (std::size_t i = 0; i < key.size() && i < length; ++i) r[i] = key[i];
  r[length - 1] = tag;
  return r;
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_RECMGR_VALUES_H
