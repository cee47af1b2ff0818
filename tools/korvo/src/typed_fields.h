// The field types past whole numbers and Windows-1252 text, between their
// bytes in a record and their CSV text (UTF-8):
//
//   float        the shortest text that reads back to the same bits
//                ("0.1", "-1e+30", "inf", "nan")
//   bfloat       as float, through a wide enough binary value
//   date         YYYY-MM-DD; empty for no date (all zero)
//   time         HH:MM:SS.hh (HH:MM:SS on import)
//   decimal      exact decimal text with the field's scale ("-12.30"),
//   money        packed with sign 0xC or 0xD
//   numeric      the same text; the sign over the last digit ('}', 'J'-'R')
//                for a negative, a plain digit for a positive
//   numeric_sts  the same text; digits then '+' or '-'
//   logical      true or false (1 and 0)
//   currency     exact decimal text with four places ("-1.2500")
//   timestamp    ISO 8601 in UTC with seven fraction digits
//                ("2024-02-29T13:45:00.1234567Z")
//   wstring      UTF-16LE in the record, padded with U+0020
//   wzstring     UTF-16LE in the record, ended by a zero unit
//   guid         8-4-4-4-12 hexadecimal digits, the first three groups
//                little-endian in the record as a GUID structure keeps them
//
// An empty cell leaves the bytes zero (numeric and numeric_sts: the digits
// of zero); fields.h turns bytes that no text gives back into hexadecimal.
#ifndef KORVO_TOOL_TYPED_FIELDS_H
#define KORVO_TOOL_TYPED_FIELDS_H

#include "description.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvo::tool {

// The UTF-16 units a wstring or wzstring field holds.
std::size_t WideCapacity(const FieldDesc &field);

// Writes `text` into `out`, the field's bytes. Returns true when wide text
// was cut to its capacity; throws ValueError when the text is no value of
// the type or does not fit.
bool StoreTyped(const FieldDesc &field, std::string_view text, std::span<uint8_t> out);

// The text of the field's bytes `in`, or nothing when they hold no value
// the type's text can show (a month 13, a digit 0xC, a zero unit inside a
// wstring).
std::optional<std::string> LoadTyped(const FieldDesc &field, std::span<const uint8_t> in);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_TYPED_FIELDS_H
