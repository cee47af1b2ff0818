// A record's fields as SQL values, and SQL values back as a field's bytes,
// both through the CSV text of fields.h, so that a query shows what export
// writes:
//
//   text types, date, time, timestamp, guid   TEXT (UTF-8, ISO dates)
//   integer, unsigned, autoincrement          INTEGER (REAL past 64 bits)
//   float, bfloat                             REAL (NaN as NULL)
//   decimal, money, numeric, numeric_sts      INTEGER with scale 0, else REAL
//   currency                                  REAL
//   logical                                   INTEGER, 1 or 0
//
// A number field or date whose CSV cell is empty (all-zero bytes, no date)
// is NULL; bytes that no text of their type gives back are a BLOB of those
// bytes, which sorts after every number and text as such bytes sort after
// every value in a key.
#ifndef KORVO_TOOL_SQL_VALUES_H
#define KORVO_TOOL_SQL_VALUES_H

#include "description.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct sqlite3_context;
struct sqlite3_value;

namespace korvo::tool {

// The column type a field is declared with: TEXT, INTEGER or REAL.
const char *SqlColumnType(const FieldDesc &field);

// Sets the result of `context` to the field's value in `record`.
void ResultField(sqlite3_context *context, const FieldDesc &field, std::span<const uint8_t> record);

// Sets the result to the variable part's value: TEXT or a BLOB.
void ResultVariablePart(sqlite3_context *context, const VariableDesc &variable, std::span<const uint8_t> bytes);

// The text a SQL value stands for in a field of this type, as import takes
// it; nothing for a value no field of the type holds (NULL, a BLOB, a
// logical other than 0 and 1, bytes given as "0x...").
std::optional<std::string> FieldText(const FieldDesc &field, sqlite3_value *value);

// REAL as the shortest text that reads back to the same double.
std::string RealText(double value);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_SQL_VALUES_H
