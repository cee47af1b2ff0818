/*
 * Converts between code points and UTF-8 bytes, and names code points for messages. The decoder is
 * strict: it picks the sequence length from the lead byte, gathers six bits from each following
 * byte, then checks the finished value.
 */
#include "utf8.h"

#include "errors.h"

#include <cstdint>
#include <cstdio>

namespace korvo::tool {

// Expects a valid code point and checks nothing. U+20AC takes the three-byte branch and gives E2
// 82 AC.
void AppendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// *at must be below text.size(). It moves only on success, so after a throw it still points at the
// lead byte.
char32_t NextUtf8(std::string_view text, std::size_t *at) {
  const std::size_t i = *at;
  const auto bad = [](std::size_t byte) { return ValueError("not valid UTF-8 (byte " + std::to_string(byte + 1) + ")"); };
  const auto b = static_cast<uint8_t>(text[i]);
  std::size_t extra = 0;
  char32_t c = 0;
  if (b < 0x80) {
    c = b;
  } else if (b >= 0xC2 && b < 0xE0) {
    extra = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b < 0xF0) {
    extra = 2;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b < 0xF5) {
    extra = 3;
    c = b & 0x07;
  } else {
    throw bad(i);
  }
  // The sequence needs extra + 1 bytes, counting the lead.
  if (text.size() - i <= extra) throw bad(i);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto cont = static_cast<uint8_t>(text[i + k]);
    if ((cont & 0xC0) != 0x80) throw bad(i + k);
    c = (c << 6) | (cont & 0x3F);
  }
  // Two-byte overlong forms need no test here, since lead bytes 0xC0 and 0xC1 were refused above.
  // E0 80 80 gives 0, below 0x800, and is refused.
  const bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) throw bad(i);
  *at = i + extra + 1;
  return c;
}

std::string CodePointName(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

}  // namespace korvo::tool
