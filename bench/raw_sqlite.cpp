/*
 * Keeps the company records in plain SQLite as the baseline for the record manager. ClusteredFile
 * builds a database once per record count, turning each record into sortable key blobs and
 * inserting it through one prepared statement; InsertPairFor hands out scratch copies of that file
 * and of the record manager's own. Both remember their results in static maps without a lock.
 */
#include "raw_sqlite.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

namespace korvo::bench {

RawDb::RawDb(const std::string &path, bool create) {
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one
  // RawDb at the same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr)) Fail("sqlite3_open_v2 " + path, rc);
  sqlite3_busy_timeout(db_, 5000);
  Exec("PRAGMA synchronous = FULL");
  Exec("PRAGMA cache_size = -1048576");  // KiB: allocated only as pages are read
}

// With statements still unfinalized, close_v2 puts off the real close until the last of them is
// finalized.
RawDb::~RawDb() { sqlite3_close_v2(db_); }

void RawDb::Exec(const char *sql) {
  if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)) Fail(sql, rc);
}

sqlite3_stmt *RawDb::Prepare(const char *sql) {
  sqlite3_stmt *s = nullptr;
  if (const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr)) Fail(sql, rc);
  return s;
}

void CreateClusteredSchema(RawDb &db) {
  // The page size comes first because it can no longer change once the file is in WAL mode.
  db.Exec(
      "PRAGMA page_size = 4096;"
      "PRAGMA journal_mode = WAL;"
      "PRAGMA synchronous = FULL;"
      "BEGIN;"
      "CREATE TABLE raw_record(k0 BLOB NOT NULL PRIMARY KEY, pos INTEGER NOT NULL UNIQUE, data BLOB NOT NULL, "
      "k1 BLOB NOT NULL, d1 INTEGER NOT NULL) WITHOUT ROWID;"
      "CREATE UNIQUE INDEX raw_name ON raw_record(k1, d1);"
      "COMMIT;");
}

namespace {

// SQLite compares blobs byte by byte, so padding plus a final length byte gives the wanted order:
// with size 6, "AB" becomes 41 42 00 00 00 02 in hex. A length byte above size - 1 is cut to it.
void LStringForm(const uint8_t *v, std::size_t size, bool fold, uint8_t *out) {
  const std::size_t n = v[0] < size - 1 ? v[0] : size - 1;
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t c = v[1 + i];
    // Single-byte accented letters fold too: 0xE9 becomes 0xC9. 0xF7 is the division sign and
    // stays; 0xFF does not follow the 0x20 step and is mapped on its own below.
    if (fold && ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))) c = static_cast<uint8_t>(c - 0x20);
    if (fold && (c == 0x9A || c == 0x9C || c == 0x9E)) c = static_cast<uint8_t>(c - 0x10);
    if (fold && c == 0xFF) c = 0x9F;
    out[i] = c;
  }
  std::memset(out + n, 0, size - 1 - n);
  out[size - 1] = static_cast<uint8_t>(n);
}

}  // namespace

void ClusteredInsert(RawDb &db, sqlite3_stmt *s, const uint8_t *record, int64_t pos, int64_t dup) {
  uint8_t code[kCodeLen], name[kNameLen];
  CodeForm(record, code);
  NameForm(record + kNameOff, name);
  // SQLITE_STATIC makes no copy, so the local buffers must last through the step. Their pointers
  // stay bound after the return, which is harmless only because each call binds all five again
  // before stepping.
  sqlite3_bind_blob(s, 1, code, kCodeLen, SQLITE_STATIC);
  sqlite3_bind_int64(s, 2, pos);
  sqlite3_bind_blob(s, 3, record, kRecLen, SQLITE_STATIC);
  sqlite3_bind_blob(s, 4, name, kNameLen, SQLITE_STATIC);
  sqlite3_bind_int64(s, 5, dup);
  if (sqlite3_step(s) != SQLITE_DONE) Fail(sqlite3_errmsg(db.db()), sqlite3_errcode(db.db()));
  sqlite3_reset(s);
}

const std::string &ClusteredFile(std::size_t n) {
  static std::map<std::size_t, std::string> ready;
  if (auto it = ready.find(n); it != ready.end()) return it->second;
  // The name carries the generator's and the schema's version: a stale file
  // is never taken for a current one.
  const std::string path = CacheDir() + "/clustered-1-" + std::to_string(n) + ".db";
  if (!std::filesystem::exists(path)) {
    std::fprintf(stderr, "building %s (%zu records) ...\n", path.c_str(), n);
    const std::string part = path + ".part";
    for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(part + suffix);
    {
      RawDb db(part, true);
      CreateClusteredSchema(db);
      sqlite3_stmt *s = db.Prepare(kClusteredInsertSql);
      // Declared after `db`, so the statement is finalized before the connection closes at the end
      // of the block.
      Finalizer fin{s};
      const std::vector<uint8_t> records = MakeRecords(0, n);
      db.Exec("BEGIN IMMEDIATE");
      // The record's index serves as duplicate number, so equal names still satisfy the unique
      // index: record 0 gets pos 1 and d1 0.
      for (std::size_t i = 0; i < n; ++i)
        ClusteredInsert(db, s, records.data() + i * kRecLen, static_cast<int64_t>(i + 1), static_cast<int64_t>(i));
      db.Exec("COMMIT");
      // Moves the log's contents into the main file, the only one the rename carries over.
      db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::filesystem::rename(part, path);
    for (const char *suffix : {"-wal", "-shm"}) std::filesystem::remove(part + suffix);
  }
  return ready[n] = path;
}

void CodeForm(const uint8_t *code, uint8_t out[kCodeLen]) { LStringForm(code, kCodeLen, false, out); }
void NameForm(const uint8_t *name, uint8_t out[kNameLen]) { LStringForm(name, kNameLen, true, out); }

InsertPair &InsertPairFor(std::size_t n, const std::string &tag) {
  static std::map<std::pair<std::size_t, std::string>, InsertPair> pairs;
  InsertPair &p = pairs[{n, tag}];
  // An empty path marks an entry the lookup has just created. Later calls return the same entry,
  // with `next` as the callers left it; a map reference stays valid as other pairs are added.
  if (p.ours.empty()) {
    p.ours = ScratchCopy(n, "pair-" + tag + "-ours");
    p.base = ScratchCopyOf(ClusteredFile(n), n, "pair-" + tag + "-base");
  }
  return p;
}

}  // namespace korvo::bench
