// The percentages counted exactly: a walk of the order up to the place,
// which costs as many index entries as come before it.
#include "backend/fractions.h"

#include <korvo/btrcall.h>

#include "backend/storage.h"

namespace korvo::recmgr {
namespace {

// The rows along `key`: every record, but on a null key those it holds.
// Every form is the key's formLength bytes, so one byte more of 0xFF is past all.
int16_t RowsAlong(Storage &f, int key, int64_t *rows) {
  if (key < 0 || f.spec().keys[static_cast<std::size_t>(key)].null == NullKey::None) return f.Count(-1, rows);
  const std::string past(f.spec().keys[static_cast<std::size_t>(key)].formLength + 1u, '\xff');
  return f.RowsBefore(key, past, 0, 0, rows);
}

}  // namespace

int16_t Storage::RowAtFraction(int key, int64_t fraction, bool, RowView *out) {
  int64_t rows = 0;
  if (const int16_t st = RowsAlong(*this, key, &rows)) return st;
  if (rows == 0) return BSTATUS_END_OF_FILE;
  return RowAt(key, RankAt(fraction, rows), out);
}

int16_t Storage::FractionAt(int key, const Mark &at, bool, int64_t *fraction) {
  int64_t before = 0, rows = 0;
  if (const int16_t st = RowsBefore(key, at.form, at.dup, at.pos, &before)) return st;
  if (const int16_t st = RowsAlong(*this, key, &rows)) return st;
  *fraction = FractionOf(before, rows);
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
