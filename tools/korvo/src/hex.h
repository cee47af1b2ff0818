// Bytes as hexadecimal digits, two a byte: a variable part of bytes, and a
// field whose bytes no text of its type gives back.
#ifndef KORVO_TOOL_HEX_H
#define KORVO_TOOL_HEX_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvo::tool {

// Lowercase digits.
std::string ToHex(std::span<const uint8_t> bytes);
// Either case; throws ValueError naming the first character that is not a
// digit, or an odd count.
std::string FromHex(std::string_view digits);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_HEX_H
