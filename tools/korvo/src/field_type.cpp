/*
 * Holds the tables and rules that tie each field type to its description name, its code and the
 * lengths it may have. The lookups between type, name and code all search kNames, so they agree
 * with each other. For lengths, the public functions settle the whole-number types themselves and
 * leave the rest to kLengthRules, where a type without a row has no limit. The checks and the
 * words that describe them are kept separately and have to be changed together.
 */
#include "field_type.h"

#include <array>
#include <utility>

namespace korvo::tool {
namespace {

// The size is spelled out, so a new type needs it raised. With a size larger than the list, the
// spare entries would have empty names that a lookup of "" would match.
constexpr std::array<std::pair<FieldType, std::string_view>, 20> kNames{{
    {FieldType::String, "string"},
    {FieldType::Integer, "integer"},
    {FieldType::Lstring, "lstring"},
    {FieldType::Zstring, "zstring"},
    {FieldType::Unsigned, "unsigned"},
    {FieldType::Autoincrement, "autoincrement"},
    {FieldType::Float, "float"},
    {FieldType::Date, "date"},
    {FieldType::Time, "time"},
    {FieldType::Decimal, "decimal"},
    {FieldType::Money, "money"},
    {FieldType::Logical, "logical"},
    {FieldType::Numeric, "numeric"},
    {FieldType::Bfloat, "bfloat"},
    {FieldType::NumericSts, "numeric_sts"},
    {FieldType::Currency, "currency"},
    {FieldType::Timestamp, "timestamp"},
    {FieldType::Wstring, "wstring"},
    {FieldType::Wzstring, "wzstring"},
    {FieldType::Guid, "guid"},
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
  // Reached only by a value that has no row in kNames.
  return "?";
}

// Searches the table instead of casting, so an unknown code gives nullopt and not a FieldType
// without a name.
std::optional<FieldType> FieldTypeFromCode(uint8_t code) {
  for (const auto &[type, text] : kNames)
    if (static_cast<uint8_t>(type) == code) return type;
  return std::nullopt;
}

std::string_view FieldTypeNames() {
  // Written by hand in the order of kNames; a type added there must be added here too.
  return "string, integer, lstring, zstring, unsigned, autoincrement, float, date, time, decimal, money, "
         "logical, numeric, bfloat, numeric_sts, currency, timestamp, wstring, wzstring, guid";
}

std::size_t DigitCount(FieldType type, std::size_t size) {
  switch (type) {
    case FieldType::Decimal:
    case FieldType::Money:
      // Two digits to a byte with one half-byte not counted: 6 bytes give 11 digits. Needs a size
      // of at least 1, or the subtraction wraps.
      return 2 * size - 1;
    case FieldType::NumericSts:
      return size - 1;
    default:
      return size;
  }
}

namespace {

// The lengths the record manager takes for each type past the first six.
struct LengthRule {
  FieldType type;
  // `step` must not be 0, since it is used as a divisor; with `least` equal to `most` only one
  // length fits.
  std::size_t least, most, step;  // least, least + step, ... up to most
  std::string_view words;
};

constexpr LengthRule kLengthRules[] = {
    {FieldType::Float, 4, 8, 4, "4 or 8"},
    {FieldType::Bfloat, 4, 8, 4, "4 or 8"},
    {FieldType::Date, 4, 4, 1, "4"},
    {FieldType::Time, 4, 4, 1, "4"},
    {FieldType::Decimal, 1, 32, 1, "1 to 32"},
    {FieldType::Money, 1, 32, 1, "1 to 32"},
    {FieldType::Numeric, 1, 32, 1, "1 to 32"},
    {FieldType::NumericSts, 2, 32, 1, "2 to 32"},
    {FieldType::Logical, 1, 2, 1, "1 or 2"},
    {FieldType::Currency, 8, 8, 1, "8"},
    {FieldType::Timestamp, 8, 8, 1, "8"},
    {FieldType::Wstring, 2, 254, 2, "an even number from 2 to 254"},
    {FieldType::Wzstring, 2, 254, 2, "an even number from 2 to 254"},
    {FieldType::Guid, 16, 16, 1, "16"},
};

const LengthRule *RuleOf(FieldType type) {
  for (const LengthRule &r : kLengthRules)
    if (r.type == type) return &r;
  return nullptr;
}

bool TypedLengthFits(FieldType type, std::size_t n) {
  const LengthRule *r = RuleOf(type);
  // Testing `least` first keeps the unsigned subtraction from wrapping. For a wstring, 8 passes as
  // (8 - 2) % 2 is 0, and 7 leaves 1 and fails. Types without a rule accept any length, even 0, so
  // callers must rule that out.
  return r == nullptr || (n >= r->least && n <= r->most && (n - r->least) % r->step == 0);
}

std::string_view TypedLengths(FieldType type) {
  const LengthRule *r = RuleOf(type);
  return r != nullptr ? r->words : "at least 1";
}

}  // namespace

bool SegmentLengthFits(FieldType type, std::size_t length) {
  switch (type) {
    case FieldType::Integer:
      return IsNumberSize(length);
    case FieldType::Unsigned:
      // Wider than the rule for fields: 6 or 10 bytes are fine in a key, 3 are not. 0 would pass
      // as even, so the caller has to exclude it.
      return length == 1 || length % 2 == 0;
    case FieldType::Autoincrement:
      return length == 2 || length == 4 || length == 8;
    default:
      return TypedLengthFits(type, length);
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
      return TypedLengthFits(type, size);
  }
}

// `segment` matters only for unsigned, the one type whose key and field lengths differ.
std::string_view AllowedLengths(FieldType type, bool segment) {
  switch (type) {
    case FieldType::Integer:
      return "1, 2, 4 or 8";
    case FieldType::Unsigned:
      return segment ? "1 or an even number" : "1, 2, 4 or 8";
    case FieldType::Autoincrement:
      return "2, 4 or 8";
    default:
      return TypedLengths(type);
  }
}

}  // namespace korvo::tool
