// Get By Percentage and Find Percentage: a place in a key's order, or in
// physical order, as a fraction in hundredths of a percent. The first
// record is 0 and the last 10,000, both ways, so that a fraction found is
// the record it reads back.
#include <korvo/btrcall.h>

#include <algorithm>

#include "engine/engine.h"
#include "layout/bytes.h"

namespace korvo::recmgr {
namespace {

constexpr int64_t kWhole = 10000;

// The rank (0-based, of `rows`) at `fraction`, and back, to the nearest.
int64_t RankAt(int64_t fraction, int64_t rows) { return (fraction * (rows - 1) + kWhole / 2) / kWhole; }
int64_t FractionOf(int64_t rank, int64_t rows) {
  return rows <= 1 ? 0 : std::min(kWhole, (rank * kWhole + (rows - 1) / 2) / (rows - 1));
}

// The rows along `path`: every record, but on a null key those it holds.
// Every form is the key's formLength bytes, so one byte more of 0xFF is past all.
int16_t RowsAlong(Storage &f, int path, int64_t *rows) {
  if (path < 0 || f.spec().keys[static_cast<std::size_t>(path)].null == NullKey::None) return f.Count(-1, rows);
  const std::string past(f.spec().keys[static_cast<std::size_t>(path)].formLength + 1u, '\xff');
  return f.RowsBefore(path, past, 0, 0, rows);
}

// Key -1 reads in physical order; any other key number must name a key.
int16_t CheckKeyNumber(const Storage &f, int keyNumber) {
  return keyNumber == -1 || f.spec().HasKey(keyNumber) ? int16_t{BSTATUS_SUCCESS} : int16_t{BSTATUS_INVALID_KEY};
}

}  // namespace

int16_t GetByPercentage(Handle &h, const Call &c) {
  Storage &f = *h.file;
  if (c.data == nullptr || c.dataLength == nullptr || *c.dataLength < 2) return BSTATUS_DATA_BUFFER;
  const int64_t fraction = LoadLE16(static_cast<const uint8_t *>(c.data));
  if (fraction > kWhole) return BSTATUS_INVALID_OPERATION;
  if (const int16_t st = CheckKeyNumber(f, c.keyNumber)) return st;
  const bool physical = c.keyNumber < 0;
  if (!physical && (c.key == nullptr || c.keyLength < f.spec().keys[static_cast<std::size_t>(c.keyNumber)].length))
    return BSTATUS_KEY_BUFFER;
  if (!f.spec().variable && *c.dataLength < f.spec().recordLength) return BSTATUS_DATA_BUFFER;
  int64_t rows = 0;
  const int path = physical ? Cursor::kPhysical : c.keyNumber;
  if (const int16_t st = RowsAlong(f, path, &rows)) return st;
  if (rows == 0) return BSTATUS_END_OF_FILE;
  RowView row;
  const int16_t st = f.RowAt(path, RankAt(fraction, rows), &row);
  if (st != BSTATUS_SUCCESS) return st;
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
  int64_t before = 0;
  if (c.keyNumber < 0) {
    if (*c.dataLength < 4) return BSTATUS_DATA_BUFFER;
    const int64_t pos = LoadLE32(data);
    RowView row;
    if (const int16_t st = f.AtPosition(pos, -1, &row)) return st;
    if (const int16_t st = f.RowsBefore(-1, {}, 0, pos, &before)) return st;
  } else {
    if (*c.dataLength < 2) return BSTATUS_DATA_BUFFER;
    if (cur.state != Cursor::State::Current || PathGone(f, cur)) return BSTATUS_INVALID_POSITION;
    if (cur.path != c.keyNumber) return BSTATUS_DIFFERENT_KEY;
    if (cur.key.empty()) return BSTATUS_INVALID_POSITION;  // its null key leaves it out
    if (const int16_t st = f.RowsBefore(c.keyNumber, cur.key, cur.dup, 0, &before)) return st;
  }
  int64_t rows = 0;
  if (const int16_t st = RowsAlong(f, c.keyNumber, &rows)) return st;
  StoreLE16(data, static_cast<uint16_t>(FractionOf(before, rows)));
  *c.dataLength = 2;
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
