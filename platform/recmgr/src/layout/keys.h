// Key values and their order-preserving form.
//
// Every key value is turned into a byte string of fixed width (the key's own
// length) that compares with memcmp in the key's order, so SQLite can index
// and compare keys as BLOBs. The forms, per segment:
//   string        the bytes as they are
//   lstring       the characters, zero-padded to length-1, then the length byte
//   zstring       the characters up to the first zero, zero-padded
//   integer       big-endian with the sign bit flipped
//   unsigned      big-endian
//   autoincrement as integer
// case-insensitive segments fold Windows-1252 letters to upper case first,
// descending segments invert every byte of their form, and a segmented key
// is its segments' forms back to back.
#ifndef KORVO_RECMGR_LAYOUT_KEYS_H
#define KORVO_RECMGR_LAYOUT_KEYS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "layout/filespec.h"

namespace korvo::recmgr {

// Writes the order-preserving form of `key`, read from a record, to *out.
void NormaliseRecordKey(const KeyDef &key, const uint8_t *record, std::string *out);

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
