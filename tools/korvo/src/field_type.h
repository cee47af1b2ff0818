// The value types of key segments and fields, by their description names
// and by the record manager's extended type codes.
#ifndef KORVO_TOOL_FIELD_TYPE_H
#define KORVO_TOOL_FIELD_TYPE_H

#include <korvo/btrcall.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvo::tool {

// The codes are the record manager's extended types.
enum class FieldType : uint8_t {
  String = BTYPE_STRING,
  Integer = BTYPE_INTEGER,
  Float = BTYPE_FLOAT,
  Date = BTYPE_DATE,
  Time = BTYPE_TIME,
  Decimal = BTYPE_DECIMAL,
  Money = BTYPE_MONEY,
  Logical = BTYPE_LOGICAL,
  Numeric = BTYPE_NUMERIC,
  Bfloat = BTYPE_BFLOAT,
  Lstring = BTYPE_LSTRING,
  Zstring = BTYPE_ZSTRING,
  Unsigned = BTYPE_UNSIGNED,
  Autoincrement = BTYPE_AUTOINCREMENT,
  NumericSts = BTYPE_NUMERIC_STS,
  Currency = BTYPE_CURRENCY,
  Timestamp = BTYPE_TIMESTAMP,
  Wstring = BTYPE_WSTRING,
  Wzstring = BTYPE_WZSTRING,
  Guid = BTYPE_GUID,
};

std::optional<FieldType> FieldTypeFromName(std::string_view name);
std::string_view FieldTypeName(FieldType type);
std::optional<FieldType> FieldTypeFromCode(uint8_t code);

// The names of all of them, for messages: "string, integer, ...".
std::string_view FieldTypeNames();

// Windows-1252 text.
inline bool IsText(FieldType t) {
  return t == FieldType::String || t == FieldType::Lstring || t == FieldType::Zstring;
}
inline bool IsWideText(FieldType t) { return t == FieldType::Wstring || t == FieldType::Wzstring; }
// The whole numbers of the first types: 64-bit values.
inline bool IsWholeNumber(FieldType t) {
  return t == FieldType::Integer || t == FieldType::Unsigned || t == FieldType::Autoincrement;
}
// The types whose bytes may hold what no text of theirs gives back: such
// bytes travel as "0x" and their hexadecimal digits.
inline bool HasBytesForm(FieldType t) { return !IsText(t) && !IsWholeNumber(t); }
// Decimal digits with the field's scale.
inline bool HasScale(FieldType t) {
  return t == FieldType::Decimal || t == FieldType::Money || t == FieldType::Numeric ||
         t == FieldType::NumericSts;
}
// The most digits a field of `size` bytes holds (HasScale types).
std::size_t DigitCount(FieldType type, std::size_t size);

// Whether a key segment of this type may be `length` bytes long.
bool SegmentLengthFits(FieldType type, std::size_t length);
// Whether a field of this type may be `size` bytes long. Numbers are read
// and written as 64-bit values, so their fields are 1, 2, 4 or 8 bytes.
bool FieldSizeFits(FieldType type, std::size_t size);
// The allowed lengths in words, for messages.
std::string_view AllowedLengths(FieldType type, bool segment);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_FIELD_TYPE_H
