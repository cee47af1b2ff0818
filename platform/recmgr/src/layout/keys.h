// Key values and their order-preserving form.
//
// Every key value is turned into a byte string of fixed width that compares
// with memcmp in the key's order, so SQLite and PostgreSQL can index and
// compare keys as BLOBs (bytea). The forms, per segment of n bytes; "class"
// is one leading byte that puts negatives, zero, positives and the bytes
// that hold no value of the type in that order:
//   string        the bytes as they are
//   lstring       the characters, zero-padded to length-1, then the length byte
//   zstring       the characters up to the first zero, zero-padded
//   integer       big-endian with the sign bit flipped
//   unsigned      big-endian; logical, timestamp as unsigned
//   autoincrement as integer; currency as integer
//   float         big-endian, the sign bit flipped on positives and every
//                 bit on negatives: IEEE 754's total order
//   bfloat        exponent then mantissa, big-endian, as a signed magnitude
//   date          class (no date, date, no value), then year, month, day
//                 big-endian: n + 1 bytes
//   time          class (time, no value), then hours, minutes, seconds,
//                 hundredths: n + 1 bytes
//   decimal       class, then the digits (the sign's half byte cleared),
//                 inverted for a negative: n + 1 bytes; money as decimal
//   numeric       class, then one digit a byte, inverted for a negative:
//                 n + 1 bytes; numeric STS the same
//   wstring       UTF-16 code units big-endian
//   wzstring      the code units up to the first zero unit, zero-padded
//   GUID          the bytes as they are
// Bytes that hold no value keep their place after every value, as they are.
// case-insensitive segments fold Windows-1252 letters to upper case first;
// a segment that collates by the file's sequence is its characters'
// weights (a wide unit below 256 its value's weight, the others as they
// are), then the plain form above for equal weights: twice as wide.
// descending segments invert every byte of their form, and a segmented key
// is its segments' forms back to back. A record that a null key leaves out
// has no form on it.
#ifndef KORVO_RECMGR_LAYOUT_KEYS_H
#define KORVO_RECMGR_LAYOUT_KEYS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "layout/filespec.h"

namespace korvo::recmgr {

// The width of a segment's form.
std::size_t FormWidth(const Segment &seg);

// Writes the order-preserving form of `key`, read from a record, to *out.
// False, *out empty, when the key leaves the record out (its null key).
bool NormaliseRecordKey(const KeyDef &key, const uint8_t *record, std::string *out);

// Whether `key` is a null key that leaves out the record.
bool LeftOut(const KeyDef &key, const uint8_t *record);

// The same for a key value laid out as in a key buffer: segments back to back.
void NormaliseKeyValue(const KeyDef &key, const uint8_t *value, std::string *out);

// Copies the key value of `key` out of `record` into out[0, key.length).
void ExtractKeyValue(const KeyDef &key, const uint8_t *record, uint8_t *out);

// Signed little-endian integers of 1 to 8 bytes (autoincrement values).
int64_t LoadSigned(const uint8_t *p, std::size_t len);
void StoreSigned(uint8_t *p, std::size_t len, int64_t value);
// The largest value a signed integer of `len` bytes holds.
int64_t MaxSigned(std::size_t len);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_LAYOUT_KEYS_H
