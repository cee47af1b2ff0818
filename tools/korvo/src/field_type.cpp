#include "field_type.h"

#include <array>
#include <utility>

namespace korvo::tool {
namespace {

constexpr std::array<std::pair<FieldType, std::string_view>, 6> kNames{{
    {FieldType::String, "string"},
    {FieldType::Integer, "integer"},
    {FieldType::Lstring, "lstring"},
    {FieldType::Zstring, "zstring"},
    {FieldType::Unsigned, "unsigned"},
    {FieldType::Autoincrement, "autoincrement"},
}};

bool IsNumberSize(std::size_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }

}  // namespace

std::optional<FieldType> FieldTypeFromName(std::string_view name) {
  for (const auto &[type, text] : kNames)
    if (text == name) return type;
  return std::nullopt;
}

std::string_view FieldTypeName(FieldType type) {
  for (const auto &[t, text] : kNames)
    if (t == type) return text;
  return "?";
}

std::optional<FieldType> FieldTypeFromCode(uint8_t code) {
  for (const auto &[type, text] : kNames)
    if (static_cast<uint8_t>(type) == code) return type;
  return std::nullopt;
}

std::string_view FieldTypeNames() {
  return "string, integer, lstring, zstring, unsigned, autoincrement";
}

bool SegmentLengthFits(FieldType type, std::size_t length) {
  switch (type) {
    case FieldType::Integer:
      return IsNumberSize(length);
    case FieldType::Unsigned:
      return length == 1 || length % 2 == 0;
    case FieldType::Autoincrement:
      return length == 2 || length == 4 || length == 8;
    default:
      return true;
  }
}

bool FieldSizeFits(FieldType type, std::size_t size) {
  switch (type) {
    case FieldType::Integer:
    case FieldType::Unsigned:
      return IsNumberSize(size);
    case FieldType::Autoincrement:
      return size == 2 || size == 4 || size == 8;
    default:
      return true;
  }
}

std::string_view AllowedLengths(FieldType type, bool segment) {
  switch (type) {
    case FieldType::Integer:
      return "1, 2, 4 or 8";
    case FieldType::Unsigned:
      return segment ? "1 or an even number" : "1, 2, 4 or 8";
    case FieldType::Autoincrement:
      return "2, 4 or 8";
    default:
      return "at least 1";
  }
}

}  // namespace korvo::tool
