/*
 * Hands out record positions from a number held in memory, going to the database only while next_
 * is 0. Next offers a position without using it up, and Given then moves next_ past it. Keep must
 * run before the commit, and Committed after it.
 */
#include "backend/sqlite/positions.h"

#include <korvo/btrcall.h>

#include <algorithm>
#include <cassert>
#include <utility>

#include "backend/sqlite/schema.h"
#include "backend/sqlite/sqlite_status.h"
#include "backend/sqlite/sqlite_storage.h"
#include "backend/sqlite/statements.h"

namespace korvo::recmgr {

Positions::~Positions() {
  sqlite3_finalize(read_);
  sqlite3_finalize(keep_);
}

void Positions::CheckState() const {
  assert(next_ >= 0 && unkept_ >= 0);
  assert(unkept_ == 0 || next_ == unkept_ + 1);
  assert(!carried_.known() || next_ != 0);
}

int16_t Positions::Next(sqlite3 *db, int64_t *pos) {
  if (next_ == 0) {
    if (read_ == nullptr) {
      const int rc =
          sqlite3_prepare_v3(db, schema::PositionsSql().c_str(), -1, SQLITE_PREPARE_PERSISTENT, &read_, nullptr);
      if (rc != SQLITE_OK) return StatusFromSqlite(rc, db);
    }
    StmtScope scope(read_);
    const int rc = sqlite3_step(read_);
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc, db);
    if (sqlite3_column_type(read_, 0) != SQLITE_INTEGER) return BSTATUS_IO_ERROR;  // the counter is gone
    // The larger of the two wins: counter 7 with highest record 9 gives 10, so a lagging counter
    // cannot repeat a standing position.
    next_ = std::max(sqlite3_column_int64(read_, 0), sqlite3_column_int64(read_, 1)) + 1;
  }
  // UINT32_MAX itself can still be given; after it next_ stays out of range and further calls
  // fail.
  if (next_ <= 0 || next_ > int64_t{UINT32_MAX}) return BSTATUS_IO_ERROR;  // positions are four bytes
  *pos = next_;
  return BSTATUS_SUCCESS;
}

int16_t Positions::Keep(sqlite3 *db) {
  if (unkept_ == 0) return BSTATUS_SUCCESS;
  if (keep_ == nullptr) {
    const int rc =
        sqlite3_prepare_v3(db, schema::KeepPositionSql().c_str(), -1, SQLITE_PREPARE_PERSISTENT, &keep_, nullptr);
    if (rc != SQLITE_OK) return StatusFromSqlite(rc, db);
  }
  // On failure unkept_ stays set, so another Keep tries the same position again.
  if (const int16_t st = RunWithNumber(db, keep_, unkept_)) return st;
  unkept_ = 0;
  return BSTATUS_SUCCESS;
}

void Positions::Committed(bool own, const CommitStamp &now) {
  if (own && next_ != 0) {
    carried_.Set(now);
  } else {
    carried_.Forget();
  }
}

void Positions::Swap(Positions &other) {
  std::swap(read_, other.read_);
  std::swap(keep_, other.keep_);
  std::swap(next_, other.next_);
  std::swap(unkept_, other.unkept_);
  // The statements and numbers change places, but neither stamp may vouch for the number it now
  // sits beside.
  carried_.Forget();
  other.carried_.Forget();
}

}  // namespace korvo::recmgr
