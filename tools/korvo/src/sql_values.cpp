/*
 * Converts between record fields and SQLite values by way of text. ResultField loads a field's CSV
 * text with LoadField and picks the SQL type from the field's Kind; FieldText goes the other way
 * and gives text for a SQL value. SqlColumnType reads the same Kind for the declared type, so it
 * and ResultField have to change together. Nothing is kept between calls.
 */
#include "sql_values.h"

#include "fields.h"
#include "variable_part.h"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvo::tool {
namespace {

enum class Kind { Text, Whole, Real, Scaled, Logical };

Kind KindOf(const FieldDesc &field) {
  if (IsWholeNumber(field.type)) return Kind::Whole;
  switch (field.type) {
    case FieldType::Float:
    case FieldType::Bfloat:
    case FieldType::Currency:
      return Kind::Real;
    case FieldType::Logical:
      return Kind::Logical;
    default:
      return HasScale(field.type) ? Kind::Scaled : Kind::Text;
  }
}

void ResultText(sqlite3_context *context, const std::string &text) {
  // The text is often a local of the caller, so SQLITE_TRANSIENT has SQLite copy it before this
  // returns.
  sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Whole numbers as INTEGER while they fit, else as REAL.
void ResultWhole(sqlite3_context *context, const std::string &text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 18446744073709551615 overflows int64_t, so from_chars reports an error and the value goes out
  // as a double, its low digits lost.
  if (ec == std::errc() && end == text.data() + text.size())
    sqlite3_result_int64(context, value);
  else
    sqlite3_result_double(context, std::strtod(text.c_str(), nullptr));
}

}  // namespace

const char *SqlColumnType(const FieldDesc &field) {
  switch (KindOf(field)) {
    case Kind::Whole:
    case Kind::Logical:
      return "INTEGER";
    case Kind::Real:
      return "REAL";
    case Kind::Scaled:
      return field.scale == 0 ? "INTEGER" : "REAL";
    default:
      return "TEXT";
  }
}

void ResultField(sqlite3_context *context, const FieldDesc &field, std::span<const uint8_t> record) {
  const std::string text = LoadField(field, record);
  const Kind kind = KindOf(field);
  // Has to come before the switch, which would read a "0x" text as a number. The blob is taken
  // from the record itself, so the hexadecimal need not be decoded.
  if (HasBytesForm(field.type) && text.starts_with("0x")) {
    sqlite3_result_blob(context, record.data() + field.offset, field.size, SQLITE_TRANSIENT);
    return;
  }
  // Without this test the switch would turn an empty cell into 0. For text types it stays an empty
  // string, not NULL.
  if (text.empty() && !IsText(field.type) && !IsWideText(field.type)) {
    sqlite3_result_null(context);
    return;
  }
  switch (kind) {
    case Kind::Whole:
      ResultWhole(context, text);
      return;
    case Kind::Scaled:
      if (field.scale == 0) {
        ResultWhole(context, text);
        return;
      }
      [[fallthrough]];
    case Kind::Real:
      // sqlite3_result_double turns a NaN into NULL, so the text "nan" needs no case of its own.
      sqlite3_result_double(context, std::strtod(text.c_str(), nullptr));
      return;
    case Kind::Logical:
      sqlite3_result_int(context, text == "true" ? 1 : 0);
      return;
    default:
      ResultText(context, text);
  }
}

void ResultVariablePart(sqlite3_context *context, const VariableDesc &variable, std::span<const uint8_t> bytes) {
  if (variable.kind == VariableDesc::Kind::Bytes) {
    sqlite3_result_blob(context, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return;
  }
  ResultText(context, LoadVariablePart(variable, bytes));
}

std::string RealText(double value) {
  std::array<char, 32> buf{};
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return std::string(buf.data(), result.ptr);
}

// Whether the value fits the field is not tested here: a REAL 2.5 gives "2.5" even for a
// whole-number field.
std::optional<std::string> FieldText(const FieldDesc &field, sqlite3_value *value) {
  const bool logical = KindOf(field) == Kind::Logical;
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: {
      const int64_t n = sqlite3_value_int64(value);
      if (!logical) return std::to_string(n);
      if (n == 0 || n == 1) return n == 1 ? "true" : "false";
      return std::nullopt;
    }
    case SQLITE_FLOAT: {
      const double d = sqlite3_value_double(value);
      if (logical || std::isnan(d)) return std::nullopt;
      return RealText(d);
    }
    case SQLITE_TEXT: {
      std::string text(reinterpret_cast<const char *>(sqlite3_value_text(value)),
                       static_cast<std::size_t>(sqlite3_value_bytes(value)));
      if (HasBytesForm(field.type) && text.starts_with("0x")) return std::nullopt;
      return text;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace korvo::tool
