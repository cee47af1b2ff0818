/*
 * Converts between Windows-1252 and UTF-8 one character at a time. Both directions share one
 * table: decoding indexes it by byte, encoding searches it for the code point. Outside 0x80 to
 * 0x9F, a byte and its code point are the same number.
 */
#include "cp1252.h"

#include "errors.h"
#include "utf8.h"

#include <array>
#include <cstdint>

namespace korvo::tool {
namespace {

// Code points of the bytes 0x80 to 0x9F.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Gives -1 when no byte fits. 0x20AC, at index 0, gives 0x80; 0x0178, at index 31, gives 0x9F;
// 0x0085 is not in the table and gives -1.
int ByteOf(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (std::size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == c) return static_cast<int>(0x80 + i);
  return -1;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char32_t{b});
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t from = i;
    const char32_t c = NextUtf8(text, &i);
    const int byte = ByteOf(c);
    if (byte < 0)
      throw ValueError("the character " + CodePointName(c) + " (\"" + std::string(text.substr(from, i - from)) +
                       "\") is not in Windows-1252");
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

}  // namespace korvo::tool
