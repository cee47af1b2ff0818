// Moving one field between its bytes in a record and its CSV text (UTF-8).
//
//   string         fixed bytes; stored zero-padded, exported without the
//                  trailing blanks and zeros (they are padding, not text)
//   lstring        a length byte, then up to size - 1 characters
//   zstring        up to size - 1 characters, ended by a zero byte
//   integer        signed little-endian, decimal text
//   unsigned       unsigned little-endian, decimal text
//   autoincrement  as integer; 0 (or an empty cell) lets the record manager
//                  assign the next value
//   the others     as typed_fields.h says; bytes that their text does not
//                  give back (a month 13, a sign 0xF, a NaN's payload)
//                  travel as "0x" and two hexadecimal digits a byte, and
//                  import takes that form for any of them
//
// An empty cell leaves a number field zero. A field with a null value
// ("null") holding only that byte is the empty cell, both ways; a text
// field whose text is empty but whose bytes are not null then comes back
// null.
#ifndef KORVO_TOOL_FIELDS_H
#define KORVO_TOOL_FIELDS_H

#include "description.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvo::tool {

// The number of characters a text field holds.
std::size_t TextCapacity(const FieldDesc &field);

// Writes `text` into the field's bytes of `record` (which must hold the
// field). Returns true when text was cut to the capacity. Throws ValueError
// when the value cannot be stored.
bool StoreField(const FieldDesc &field, std::string_view text, std::span<uint8_t> record);

// The field's value as CSV text.
std::string LoadField(const FieldDesc &field, std::span<const uint8_t> record);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_FIELDS_H
