/*
 * Makes one single-record update on either side, through BTRCALL or through a prepared SQLite
 * statement, changing the last record byte so that the stored data differs.
 */
#include "first_commit.h"

#include "company_data.h"

namespace korvo::bench {

int16_t UpdateOurs(BtrBlock &b, uint64_t i) {
  MakeCode(i, b.key);
  if (const int16_t st = b.Op(BOP_GET_EQUAL)) return st;
  ++b.record[kRecLen - 1];
  return b.Op(BOP_UPDATE);
}

void UpdateRaw(RawDb &db, sqlite3_stmt *s, uint64_t i) {
  static uint8_t turn = 0;
  uint8_t record[kRecLen], form[kCodeLen];
  MakeRecord(i, record);
  record[kRecLen - 1] = ++turn;
  CodeForm(record, form);
  sqlite3_bind_blob(s, 1, form, kCodeLen, SQLITE_STATIC);
  sqlite3_bind_blob(s, 2, record, kRecLen, SQLITE_STATIC);
  // An update that matches no row also ends in SQLITE_DONE, hence the check for one changed row.
  if (sqlite3_step(s) != SQLITE_DONE || sqlite3_changes(db.db()) != 1) Fail("raw update", sqlite3_errcode(db.db()));
  sqlite3_reset(s);
}

}  // namespace korvo::bench
