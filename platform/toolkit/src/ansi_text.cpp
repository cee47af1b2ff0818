/*
 * Converts between Windows-1252 bytes and Qt text one character at a time, through a single table
 * for 0x80-0x9F that is indexed one way and searched the other, so both directions agree.
 */
#include <korvo/toolkit/ansi_text.h>

#include <array>
#include <cstdint>

namespace korvo::toolkit {
namespace {

// Characters of bytes 0x80-0x9F; the undefined bytes keep their own number.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char16_t CharOfByte(uint8_t b) {
  // Outside the table byte and character share a number: 0xE9 is U+00E9, while 0x80 is entry 0,
  // U+20AC.
  return b >= 0x80 && b <= 0x9F ? HighControls[b - 0x80] : char16_t{b};
}

}  // namespace

std::optional<char> AnsiByte(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
  for (std::size_t i = 0; i < HighControls.size(); ++i) {
    // U+2122 is entry 25, giving 0x99. U+0080 is not in the table and is refused.
    if (HighControls[i] == u) return static_cast<char>(0x80 + i);
  }
  return std::nullopt;
}

std::optional<std::string> ToAnsi(QStringView text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (QChar c : text) {
    const std::optional<char> b = AnsiByte(c);
    // One character without a byte fails the whole text; KeepAnsi drops it instead.
    if (!b) return std::nullopt;
    out.push_back(*b);
  }
  return out;
}

QString FromAnsi(std::string_view bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  for (char b : bytes) out.append(QChar(CharOfByte(static_cast<uint8_t>(b))));
  return out;
}

QString KeepAnsi(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (AnsiByte(c)) out.append(c);
  }
  return out;
}

}  // namespace korvo::toolkit
