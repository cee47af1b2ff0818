// Get By Percentage and Find Percentage: a place in a key's order, or in
// physical order, as a fraction in hundredths of a percent (fractions.h),
// which the storage finds.
#include <korvo/btrcall.h>

#include "engine/engine.h"
#include "layout/bytes.h"
#include "backend/fractions.h"

namespace korvo::recmgr {
namespace {

// Key -1 reads in physical order; any other key number must name a key.
int16_t CheckKeyNumber(const Storage &f, int keyNumber) {
  return keyNumber == -1 || f.spec().HasKey(keyNumber) ? int16_t{BSTATUS_SUCCESS} : int16_t{BSTATUS_INVALID_KEY};
}

}  // namespace

int16_t GetByPercentage(Handle &h, const Call &c) {
  Storage &f = *h.file;
  if (c.data == nullptr || c.dataLength == nullptr || *c.dataLength < 2) return BSTATUS_DATA_BUFFER;
  const int64_t fraction = LoadLE16(static_cast<const uint8_t *>(c.data));
  if (fraction > kWholeFraction) return BSTATUS_INVALID_OPERATION;
  if (const int16_t st = CheckKeyNumber(f, c.keyNumber)) return st;
  const bool physical = c.keyNumber < 0;
  if (!physical && (c.key == nullptr || c.keyLength < f.spec().keys[static_cast<std::size_t>(c.keyNumber)].length))
    return BSTATUS_KEY_BUFFER;
  if (!f.spec().variable && *c.dataLength < f.spec().recordLength) return BSTATUS_DATA_BUFFER;
  const int path = physical ? Cursor::kPhysical : c.keyNumber;
  RowView row;
  if (const int16_t st = f.RowAtFraction(path, fraction, !h.readOnly, &row)) return st;
  // Read again as Get Direct reads: locks, the buffers and the block's place
  // are its rules.
  return ReadAt(h, c, row.pos, path);
}

int16_t FindPercentage(Handle &h, const Call &c) {
  Storage &f = *h.file;
  if (const int16_t st = CheckKeyNumber(f, c.keyNumber)) return st;
  if (c.data == nullptr || c.dataLength == nullptr) return BSTATUS_DATA_BUFFER;
  auto *data = static_cast<uint8_t *>(c.data);
  const Cursor &cur = h.cursor;
  Mark at;
  if (c.keyNumber < 0) {
    if (*c.dataLength < 4) return BSTATUS_DATA_BUFFER;
    at.pos = LoadLE32(data);
    RowView row;
    if (const int16_t st = f.AtPosition(at.pos, -1, &row)) return st;
  } else {
    if (*c.dataLength < 2) return BSTATUS_DATA_BUFFER;
    if (cur.state != Cursor::State::Current || PathGone(f, cur)) return BSTATUS_INVALID_POSITION;
    if (cur.path != c.keyNumber) return BSTATUS_DIFFERENT_KEY;
    if (cur.key.empty()) return BSTATUS_INVALID_POSITION;  // its null key leaves it out
    at.form = cur.key;
    at.dup = cur.dup;
  }
  int64_t fraction = 0;
  if (const int16_t st = f.FractionAt(c.keyNumber, at, !h.readOnly, &fraction)) return st;
  StoreLE16(data, static_cast<uint16_t>(fraction));
  *c.dataLength = 2;
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
