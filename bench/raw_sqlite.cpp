#include "raw_sqlite.h"

#include <cstring>

namespace korvo::bench {

RawDb::RawDb(const std::string &path, bool create) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr)) Fail("sqlite3_open_v2 " + path, rc);
  sqlite3_busy_timeout(db_, 5000);
  Exec("PRAGMA synchronous = FULL");
}

RawDb::~RawDb() { sqlite3_close_v2(db_); }

void RawDb::Exec(const char *sql) {
  if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)) Fail(sql, rc);
}

sqlite3_stmt *RawDb::Prepare(const char *sql) {
  sqlite3_stmt *s = nullptr;
  if (const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr)) Fail(sql, rc);
  return s;
}

void CreateCompanySchema(RawDb &db) {
  db.Exec(
      "PRAGMA page_size = 4096;"
      "PRAGMA journal_mode = WAL;"
      "PRAGMA synchronous = FULL;"
      "BEGIN;"
      "CREATE TABLE korvo_meta(name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
      "CREATE TABLE korvo_tool(name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
      "CREATE TABLE korvo_record(pos INTEGER PRIMARY KEY AUTOINCREMENT, ver INTEGER NOT NULL, "
      "data BLOB NOT NULL, k0 BLOB NOT NULL, d0 INTEGER NOT NULL, k1 BLOB NOT NULL, d1 INTEGER NOT NULL);"
      "CREATE UNIQUE INDEX korvo_key0 ON korvo_record(k0);"
      "CREATE UNIQUE INDEX korvo_key1 ON korvo_record(k1, d1);"
      "COMMIT;");
}

namespace {

void LStringForm(const uint8_t *v, std::size_t size, bool fold, uint8_t *out) {
  const std::size_t n = v[0] < size - 1 ? v[0] : size - 1;
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t c = v[1 + i];
    if (fold && ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))) c = static_cast<uint8_t>(c - 0x20);
    if (fold && (c == 0x9A || c == 0x9C || c == 0x9E)) c = static_cast<uint8_t>(c - 0x10);
    if (fold && c == 0xFF) c = 0x9F;
    out[i] = c;
  }
  std::memset(out + n, 0, size - 1 - n);
  out[size - 1] = static_cast<uint8_t>(n);
}

}  // namespace

void CodeForm(const uint8_t *code, uint8_t out[kCodeLen]) { LStringForm(code, kCodeLen, false, out); }
void NameForm(const uint8_t *name, uint8_t out[kNameLen]) { LStringForm(name, kNameLen, true, out); }

}  // namespace korvo::bench
