/*
 * Keeps one record file as an SQLite database, with a row per record and two columns per key: k,
 * whose blob order is the key order, and d, the duplicate number. CreateAt lays down the tables
 * and indexes; Open checks them against the stored specification before it hands out a File. That
 * specification then shapes the SQL text, whose statements are prepared on first use and kept
 * until the destructor. For writable files a pointer into SQLite's shared wal-index shows whether
 * anything was committed, without a query. Connections run without SQLite's own mutex, so calls on
 * one File must not overlap.
 */
#include "file.h"

#include <korvo/btrcall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sqlite_status.h"

namespace korvo::recmgr {
namespace {

std::string Column(char prefix, std::size_t key) {
  std::string s(1, prefix);
  s += std::to_string(key);  // not "k" + to_string(): g++ 12 -O3 warns falsely on that
  return s;
}
std::string K(std::size_t key) { return Column('k', key); }
std::string D(std::size_t key) { return Column('d', key); }

// The wal-index: its first page, as SQLite maps it, starts with two copies
// of a 48-byte header whose first field is the layout's version.
constexpr int kWalIndexPage = 32768;
constexpr uint32_t kWalIndexVersion = 3007000;

// Runs the statements of `sql` in order and stops at the first that fails; rows they return are
// dropped.
int Exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Every key's index is there and unique over all records. Without it
// duplicates would get into a unique key and Get Next would pass records by,
// so a file whose index was dropped or altered is damaged.
bool KeyIndexesIntact(sqlite3 *db, std::size_t keys) {
  sqlite3_stmt *s = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT count(*) FROM pragma_index_list('korvo_record') "
                         "WHERE name GLOB 'korvo_key[0-9]*' AND \"unique\" = 1 AND partial = 0",
                         -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return false;
  }
  // The count must match exactly: with three keys, one index dropped or rebuilt as non-unique
  // leaves 2, and the check fails. A file without keys expects 0.
  const bool intact = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int64(s, 0) == static_cast<int64_t>(keys);
  sqlite3_finalize(s);
  return intact;
}

}  // namespace

// atoi gives 0 for text that is no number, so such a value, zero and negatives all fall back to
// 5000, while "250" gives 250.
int BusyTimeoutMs() {
  const char *env = std::getenv("KORVO_RECMGR_BUSY_MS");
  const int ms = env != nullptr ? std::atoi(env) : 0;
  return ms > 0 ? ms : 5000;
}

File::~File() {
  // Statements go before the connection: sqlite3_close_v2 would otherwise keep it alive until the
  // last one is finalized. Slots never prepared are null, which finalize ignores, so a File that
  // Open gave up on halfway can be destroyed too.
  for (auto &stmts : keyStmts_)
    for (sqlite3_stmt *s : stmts) sqlite3_finalize(s);
  for (sqlite3_stmt *s : fileStmts_) sqlite3_finalize(s);
  sqlite3_close_v2(db_);
}

// With duplicates a record's place in the key order is the pair (k, d), otherwise k alone; the
// WHERE and ORDER BY parts follow the columns of that key's index, so SQLite can walk it instead
// of sorting.
std::string File::KeySql(KeyQuery q, std::size_t key) const {
  const bool dup = spec_.keys[key].duplicates;
  const std::string k = K(key), d = D(key);
  const std::string cols = "SELECT pos, ver, data, " + k + ", " + d + " FROM korvo_record ";
  // A unique key's duplicate number is always 0: a column less per row read ahead.
  const std::string runCols = "SELECT pos, ver, data, " + k + ", " + (dup ? d : std::string("0")) + " FROM korvo_record ";
  const std::string asc = dup ? " ORDER BY " + k + ", " + d : " ORDER BY " + k;
  const std::string desc = dup ? " ORDER BY " + k + " DESC, " + d + " DESC" : " ORDER BY " + k + " DESC";
  const std::string limit = " LIMIT 1";
  switch (q) {
    case KeyQuery::First: return cols + asc + limit;
    case KeyQuery::Last: return cols + desc + limit;
    // The pair is compared as a whole: from ("A", 2), Next finds ("A", 3) if it is there and only
    // then the lowest number under the next value. Comparing k alone would skip the remaining
    // duplicates of "A".
    case KeyQuery::Next:
      return cols + (dup ? "WHERE (" + k + ", " + d + ") > (?1, ?2)" : "WHERE " + k + " > ?1") + asc + limit;
    case KeyQuery::Prev:
      return cols + (dup ? "WHERE (" + k + ", " + d + ") < (?1, ?2)" : "WHERE " + k + " < ?1") + desc + limit;
    // The row limit is ?3 for a unique key as well, though its text then has no ?2.
    case KeyQuery::NextRun:
      return runCols + (dup ? "WHERE (" + k + ", " + d + ") > (?1, ?2)" : "WHERE " + k + " > ?1") + asc + " LIMIT ?3";
    case KeyQuery::PrevRun:
      return runCols + (dup ? "WHERE (" + k + ", " + d + ") < (?1, ?2)" : "WHERE " + k + " < ?1") + desc + " LIMIT ?3";
    // Seeks compare k alone, so the order decides which duplicate is found: Equal and the Greater
    // pair give the lowest number of the value they land on, the Less pair the highest.
    case KeyQuery::Equal: return cols + "WHERE " + k + " = ?1" + asc + limit;
    case KeyQuery::Greater: return cols + "WHERE " + k + " > ?1" + asc + limit;
    case KeyQuery::GreaterOrEqual: return cols + "WHERE " + k + " >= ?1" + asc + limit;
    case KeyQuery::Less: return cols + "WHERE " + k + " < ?1" + desc + limit;
    case KeyQuery::LessOrEqual: return cols + "WHERE " + k + " <= ?1" + desc + limit;
    // coalesce turns the NULL that max gives over no rows into 0 for a value not yet in the file.
    case KeyQuery::MaxDup:
      return "SELECT coalesce(max(" + d + "), 0) FROM korvo_record WHERE " + k + " = ?1";
    // On a unique key each record has a value of its own, so counting the rows is enough.
    case KeyQuery::Distinct:
      return dup ? "SELECT count(DISTINCT " + k + ") FROM korvo_record"
                 : "SELECT count(*) FROM korvo_record";
    // In a descending first segment the highest value sorts first in k, so the order is turned
    // round to reach it.
    case KeyQuery::MaxValue: {
      const bool descending = spec_.keys[key].segments[0].descending;
      return "SELECT data FROM korvo_record ORDER BY " + k + (descending ? " ASC" : " DESC") + limit;
    }
    case KeyQuery::Count_: break;
  }
  return {};
}

std::string File::FileSql(FileQuery q) const {
  const std::size_t n = spec_.keys.size();
  switch (q) {
    case FileQuery::ByPos: {
      std::string s = "SELECT pos, ver, data";
      for (std::size_t i = 0; i < n; ++i) s += ", " + K(i) + ", " + D(i);
      return s + " FROM korvo_record WHERE pos = ?1";
    }
    case FileQuery::StepFirst: return "SELECT pos, ver, data FROM korvo_record ORDER BY pos LIMIT 1";
    case FileQuery::StepLast: return "SELECT pos, ver, data FROM korvo_record ORDER BY pos DESC LIMIT 1";
    case FileQuery::StepNext:
      return "SELECT pos, ver, data FROM korvo_record WHERE pos > ?1 ORDER BY pos LIMIT 1";
    case FileQuery::StepPrev:
      return "SELECT pos, ver, data FROM korvo_record WHERE pos < ?1 ORDER BY pos DESC LIMIT 1";
    case FileQuery::VerByPos: return "SELECT ver FROM korvo_record WHERE pos = ?1";
    case FileQuery::Insert: {
      // A new record starts at version 1. Its pos is left out for AUTOINCREMENT to assign, which
      // does not give a deleted record's position to a later one.
      std::string cols = "ver, data", vals = "1, ?1";
      for (std::size_t i = 0; i < n; ++i) {
        cols += ", " + K(i) + ", " + D(i);
        // Key i takes parameters 2 + 2i and 3 + 2i. With two keys: ?1 data, ?2 k0, ?3 d0, ?4 k1,
        // ?5 d1. Code that binds values relies on this numbering, which Update shares.
        vals += ", ?" + std::to_string(2 + 2 * i) + ", ?" + std::to_string(3 + 2 * i);
      }
      return "INSERT INTO korvo_record(" + cols + ") VALUES (" + vals + ")";
    }
    case FileQuery::Update: {
      std::string s = "UPDATE korvo_record SET ver = ver + 1, data = ?1";
      for (std::size_t i = 0; i < n; ++i)
        s += ", " + K(i) + " = ?" + std::to_string(2 + 2 * i) + ", " + D(i) + " = ?" +
             std::to_string(3 + 2 * i);
      // The position comes after the last key's pair: ?6 with two keys, ?2 with none.
      return s + " WHERE pos = ?" + std::to_string(2 + 2 * n);
    }
    case FileQuery::Delete: return "DELETE FROM korvo_record WHERE pos = ?1";
    case FileQuery::RecordCount: return "SELECT count(*) FROM korvo_record";
    case FileQuery::ToolGet: return "SELECT value FROM korvo_tool WHERE name = ?1";
    case FileQuery::ToolSet: return "INSERT OR REPLACE INTO korvo_tool(name, value) VALUES (?1, ?2)";
    case FileQuery::Count_: break;
  }
  return {};
}

// `key` must be below the number of keys in the specification; it is not checked here. *status is
// written only on failure, and a failed prepare leaves the slot null, so the next call tries
// again.
sqlite3_stmt *File::Key(KeyQuery q, std::size_t key, int16_t *status) {
  // A reference, so that the prepare below fills the cache slot itself.
  sqlite3_stmt *&s = keyStmts_[key][static_cast<std::size_t>(q)];
  if (s == nullptr) {
    const int rc = sqlite3_prepare_v3(db_, KeySql(q, key).c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
      *status = StatusFromSqlite(rc);
      return nullptr;
    }
  }
  return s;
}

sqlite3_stmt *File::Query(FileQuery q, int16_t *status) {
  sqlite3_stmt *&s = fileStmts_[static_cast<std::size_t>(q)];
  if (s == nullptr) {
    const int rc = sqlite3_prepare_v3(db_, FileSql(q).c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
      *status = StatusFromSqlite(rc);
      return nullptr;
    }
  }
  return s;
}

// Any step that fails here leaves walIndex_ null, and TakeStamp then answers false; the file stays
// usable without stamps.
void File::MapWalIndex() {
  sqlite3_stmt *mode = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
      sqlite3_step(mode) == SQLITE_ROW) {
    // The text belongs to the statement and is gone after finalize, so it is compared first.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(mode, 0));
    wal = text != nullptr && std::strcmp(text, "wal") == 0;
  }
  sqlite3_finalize(mode);
  sqlite3_file *file = nullptr;
  // xShmMap exists only from version 2 of the method table, so iVersion is tested before that
  // field is read.
  if (!wal || sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
      file->pMethods->xShmMap == nullptr)
    return;
  // The connection has read in WAL mode, so the first page is mapped already:
  // without extending, this hands back SQLite's own mapping.
  volatile void *page = nullptr;
  if (file->pMethods->xShmMap(file, 0, kWalIndexPage, 0, &page) != SQLITE_OK || page == nullptr) return;
  walIndex_ = static_cast<const volatile uint8_t *>(page);
  // TakeStamp reads through walIndex_, so the pointer is set first and dropped again if the header
  // is not one it accepts.
  CommitStamp probe;
  if (!TakeStamp(&probe)) walIndex_ = nullptr;
}

bool File::TakeStamp(CommitStamp *out) const {
  if (walIndex_ == nullptr) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  const auto *words = reinterpret_cast<const volatile uint64_t *>(walIndex_);
  // 12 words of 8 bytes are the 96 bytes of both header copies.
  for (std::size_t i = 0; i < CommitStamp::kWords; ++i) out->words[i] = words[i];
  uint32_t version = 0;
  uint8_t initialised = 0;
  // Version and flag are read from the copy, not from shared memory again, so what is checked is
  // what the caller keeps.
  std::memcpy(&version, out->words, 4);
  std::memcpy(&initialised, reinterpret_cast<const uint8_t *>(out->words) + 12, 1);
  return version == kWalIndexVersion && initialised == 1;  // a layout we know, in use
}

// IMMEDIATE takes the write lock at once: the wait for another writer happens here, not at the
// first change inside the transaction.
int16_t File::Begin() { return StatusFromSqlite(Exec(db_, "BEGIN IMMEDIATE")); }

int16_t File::Commit() {
  const int rc = Exec(db_, "COMMIT");
  if (rc != SQLITE_OK) {
    // A COMMIT that fails can leave the transaction open, and the next Begin would then fail. The
    // caller still gets the status of the COMMIT.
    Rollback();
    return StatusFromSqlite(rc);
  }
  return BSTATUS_SUCCESS;
}

void File::Rollback() {
  // After some errors SQLite has already rolled back by itself; autocommit is then on again and a
  // ROLLBACK would only be an error.
  if (!sqlite3_get_autocommit(db_)) Exec(db_, "ROLLBACK");
}

int16_t File::Open(const std::string &path, std::unique_ptr<File> *out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return BSTATUS_FILE_NOT_FOUND;
  // From here on each early return destroys f, which closes the connection; *out is set only once
  // every check has passed.
  std::unique_ptr<File> f(new File);
  f->path_ = path;
  const bool writable = access(path.c_str(), W_OK) == 0;
  int rc = sqlite3_open_v2(path.c_str(), &f->db_,
                           (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) return OpenStatusFromSqlite(rc);
  // Result codes now carry detail above the low byte, hence the 0xff masks where a primary code is
  // compared.
  sqlite3_extended_result_codes(f->db_, 1);
  sqlite3_busy_timeout(f->db_, BusyTimeoutMs());

  sqlite3_stmt *meta = nullptr;
  // sqlite3_open_v2 does not read the file yet, so one that is no SQLite database is found out
  // here.
  rc = sqlite3_prepare_v2(f->db_, "SELECT value FROM korvo_meta WHERE name = ?1", -1, &meta, nullptr);
  if (rc != SQLITE_OK) {
    // No table of ours: an SQLite file of someone else's, or not SQLite.
    return (rc & 0xff) == SQLITE_ERROR ? int16_t{BSTATUS_NOT_OUR_FILE} : OpenStatusFromSqlite(rc);
  }
  std::string format, raw;
  // A name without a row leaves its string empty; for "format" that fails the comparison below.
  for (const char *name : {"format", "spec"}) {
    sqlite3_bind_text(meta, 1, name, -1, SQLITE_STATIC);
    rc = sqlite3_step(meta);
    if (rc == SQLITE_ROW) {
      // The blob is valid only until the reset, so it is copied out by length, zero bytes
      // included.
      const void *v = sqlite3_column_blob(meta, 0);
      const int n = sqlite3_column_bytes(meta, 0);
      (name[0] == 'f' ? format : raw).assign(static_cast<const char *>(v), static_cast<std::size_t>(n));
    } else if (rc != SQLITE_DONE) {
      sqlite3_finalize(meta);
      return OpenStatusFromSqlite(rc);
    }
    sqlite3_reset(meta);
  }
  sqlite3_finalize(meta);
  if (format != kFormat) return BSTATUS_NOT_OUR_FILE;
  // Bytes beyond those the parsed specification kept count as damage too.
  if (ParseFileSpec(reinterpret_cast<const uint8_t *>(raw.data()), raw.size(), &f->spec_) != 0 ||
      f->spec_.raw.size() != raw.size())
    return BSTATUS_IO_ERROR;  // ours, but the file specification is damaged
  // Must come before any call of Key, which indexes this vector unchecked. The new slots start as
  // null, meaning not yet prepared.
  f->keyStmts_.resize(f->spec_.keys.size());

  // The record table must have every column the file specification implies.
  int16_t status = 0;
  // Preparing is proof enough, since SQLite resolves column names then; no row is read, and the
  // statement stays cached.
  if (f->Query(FileQuery::ByPos, &status) == nullptr) return BSTATUS_IO_ERROR;
  if (!KeyIndexesIntact(f->db_, f->spec_.keys.size())) return BSTATUS_IO_ERROR;
  if (writable) {
    // Unlike WAL mode, this setting is not stored in the file, so each connection has to make it
    // again.
    Exec(f->db_, "PRAGMA synchronous = FULL");
    // Read-only connections may see the wal-index through a private copy
    // that other processes' commits never reach: they read without a stamp.
    f->MapWalIndex();
  }
  *out = std::move(f);
  return BSTATUS_SUCCESS;
}

int16_t File::CreateAt(const std::string &path, const FileSpec &spec) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a connection object that has to be closed.
    sqlite3_close_v2(db);
    return (rc & 0xff) == SQLITE_FULL ? int16_t{BSTATUS_DISK_FULL} : int16_t{BSTATUS_CREATE_IO};
  }
  // The order matters: the page size can't change once the file is in WAL mode, and the journal
  // mode can't change inside a transaction. BEGIN stays open past this text until the COMMIT
  // below, so tables and specification appear together or not at all.
  std::string schema =
      "PRAGMA page_size = 4096;"
      "PRAGMA journal_mode = WAL;"
      "PRAGMA synchronous = FULL;"
      "BEGIN;"
      "CREATE TABLE korvo_meta(name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
      "CREATE TABLE korvo_tool(name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
      "CREATE TABLE korvo_record(pos INTEGER PRIMARY KEY AUTOINCREMENT, ver INTEGER NOT NULL, "
      "data BLOB NOT NULL";
  for (std::size_t i = 0; i < spec.keys.size(); ++i)
    schema += ", " + K(i) + " BLOB NOT NULL, " + D(i) + " INTEGER NOT NULL";
  schema += ");";
  // Both kinds of index are UNIQUE. For a key with duplicates the number is part of it: ("A", 1)
  // and ("A", 2) may both stand, a second ("A", 2) may not.
  for (std::size_t i = 0; i < spec.keys.size(); ++i) {
    schema += "CREATE UNIQUE INDEX korvo_key" + std::to_string(i) + " ON korvo_record(" + K(i) +
              (spec.keys[i].duplicates ? ", " + D(i) : std::string()) + ");";
  }
  rc = Exec(db, schema.c_str());
  sqlite3_stmt *ins = nullptr;
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db, "INSERT INTO korvo_meta(name, value) VALUES (?1, ?2)", -1, &ins, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(ins, 1, "format", -1, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, kFormat, static_cast<int>(std::char_traits<char>::length(kFormat)), SQLITE_STATIC);
    rc = sqlite3_step(ins);
    // A statement that was stepped takes no new bindings until it is reset.
    sqlite3_reset(ins);
    if (rc == SQLITE_DONE) {
      sqlite3_bind_text(ins, 1, "spec", -1, SQLITE_STATIC);
      sqlite3_bind_blob(ins, 2, spec.raw.data(), static_cast<int>(spec.raw.size()), SQLITE_STATIC);
      rc = sqlite3_step(ins);
    }
    // A finished step reports SQLITE_DONE; it becomes SQLITE_OK for the tests that follow.
    rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  sqlite3_finalize(ins);
  if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
  // Closed on failure as well, which rolls back a transaction still open. An earlier error is kept
  // over the one from closing.
  const int closeRc = sqlite3_close_v2(db);
  if (rc == SQLITE_OK) rc = closeRc;
  if (rc != SQLITE_OK) return (rc & 0xff) == SQLITE_FULL ? int16_t{BSTATUS_DISK_FULL} : int16_t{BSTATUS_CREATE_IO};
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
