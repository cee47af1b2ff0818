// The six value types of key segments and fields, by their description
// names and by the record manager's extended type codes.
#ifndef KORVO_TOOL_FIELD_TYPE_H
#define KORVO_TOOL_FIELD_TYPE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvo::tool {

enum class FieldType : uint8_t {
  String = 0,
  Integer = 1,
  Lstring = 10,
  Zstring = 11,
  Unsigned = 14,
  Autoincrement = 15,
};

std::optional<FieldType> FieldTypeFromName(std::string_view name);
std::string_view FieldTypeName(FieldType type);
std::optional<FieldType> FieldTypeFromCode(uint8_t code);

// The names of all six, for messages: "string, integer, ...".
std::string_view FieldTypeNames();

inline bool IsText(FieldType t) {
  return t == FieldType::String || t == FieldType::Lstring || t == FieldType::Zstring;
}

// Whether a key segment of this type may be `length` bytes long.
bool SegmentLengthFits(FieldType type, std::size_t length);
// Whether a field of this type may be `size` bytes long. Numbers are read
// and written as 64-bit values, so their fields are 1, 2, 4 or 8 bytes.
bool FieldSizeFits(FieldType type, std::size_t size);
// The allowed lengths in words, for messages.
std::string_view AllowedLengths(FieldType type, bool segment);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_FIELD_TYPE_H
