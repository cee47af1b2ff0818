/*
 * Turns bytes into hexadecimal digits and back, the high half of a byte first in both directions.
 */
#include "hex.h"

#include "errors.h"

namespace korvo::tool {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ToHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

std::string FromHex(std::string_view cell) {
  // An even count is what lets the loop below read cell[i + 1] without a check of its own.
  if (cell.size() % 2 != 0)
    throw ValueError("an odd number of hexadecimal digits (" + std::to_string(cell.size()) +
                     "): each byte is two");
  std::string bytes;
  bytes.reserve(cell.size() / 2);
  for (std::size_t i = 0; i < cell.size(); i += 2) {
    const int high = HexDigit(cell[i]), low = HexDigit(cell[i + 1]);
    if (high < 0 || low < 0) {
      // Positions in the message count from 1: in "4g" the low digit fails, and character 2 is
      // named.
      const std::size_t bad = high < 0 ? i : i + 1;
      throw ValueError("character " + std::to_string(bad + 1) + " is not a hexadecimal digit");
    }
    // "4a" gives 4 * 16 + 10 = 74.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

}  // namespace korvo::tool
