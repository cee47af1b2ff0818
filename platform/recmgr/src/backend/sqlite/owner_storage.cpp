// The owner of a file on disk. Modes 0 and 1 keep the owner's record as a
// row of korvo_meta: the file stays an ordinary one of ours. Modes 2 and 3
// keep it in the header of the encrypted file (crypt_vfs.h), readable
// before anything is decrypted.
#include <korvo/btrcall.h>

#include <memory>
#include <vector>

#include "backend/sqlite/checkpoints.h"
#include "backend/sqlite/sqlite_status.h"
#include "backend/sqlite/sqlite_storage.h"

namespace korvo::recmgr {
namespace {

// One statement on korvo_meta's owner row, in a write transaction of its own.
int16_t OwnerRow(SqliteStorage &f, sqlite3 *db, const std::string *value) {
  const std::string sql = value != nullptr
                              ? std::string("INSERT OR REPLACE INTO ") + schema::kMetaTable + "(name, value) VALUES (?1, ?2)"
                              : std::string("DELETE FROM ") + schema::kMetaTable + " WHERE name = ?1";
  WriteTxn txn(f);
  if (const int16_t st = txn.Begin()) return st;
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s, 1, schema::kOwnerName, -1, SQLITE_STATIC);
    if (value != nullptr) sqlite3_bind_blob(s, 2, value->data(), static_cast<int>(value->size()), SQLITE_STATIC);
    rc = sqlite3_step(s);
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return StatusFromSqlite(rc, db);
  return txn.Commit();
}

int Exec(sqlite3 *db, const std::string &sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

std::string Quoted(const std::string &name) {
  std::string q = "\"";
  for (const char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

// Everything the connection's WAL holds goes into the file first: the old
// file's side files go before the new one takes its name, and an encrypted
// file's WAL can be settled by nobody but a holder of its key.
int16_t SettleWal(sqlite3 *db) {
  checkpoints::Settle();
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &s, nullptr);
  bool whole = false;
  if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    whole = sqlite3_column_int(s, 0) == 0 && sqlite3_column_int(s, 1) == sqlite3_column_int(s, 2);
    rc = SQLITE_OK;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) return StatusFromSqlite(rc, db);
  return whole ? int16_t{BSTATUS_SUCCESS} : int16_t{BSTATUS_FILE_IN_USE};
}

namespace {

int PageSize(sqlite3 *db) {
  sqlite3_stmt *s = nullptr;
  int size = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    size = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  return size;
}

// Copies every table and index of `source` into the new file `temp`, in
// one transaction without a journal (the file is nobody's until it is
// renamed into place), then finishes it as Create does. With `record` the
// copy is encrypted and `record` goes into its header; korvo_meta's owner
// row never goes along.
int16_t CopyInto(const std::string &source, const std::string &temp, const owner::Record *record,
                 const owner::Key *key, int pageSize) {
  std::unique_ptr<crypt::KeyUse> use;
  if (record != nullptr) {
    if (const int16_t st = crypt::WriteHeader(temp, owner::Encode(*record), static_cast<uint32_t>(pageSize)))
      return st;
    use = std::make_unique<crypt::KeyUse>(FileIdentity(temp), *key, static_cast<uint32_t>(pageSize));
  }
  // Through the encrypting VFS either way: the source may be encrypted.
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, crypt::VfsName());
  auto fail = [&](int code) { return BuildFailed(code, db); };
  if (rc != SQLITE_OK) return fail(rc);
  sqlite3_extended_result_codes(db, 1);
  rc = Exec(db, "PRAGMA page_size = " + std::to_string(pageSize) +
                    "; PRAGMA journal_mode = OFF; PRAGMA synchronous = FULL; PRAGMA temp_store = MEMORY");
  if (rc != SQLITE_OK) return fail(rc);
  if (record != nullptr) {
    int reserve = crypt::kReserve;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  }
  sqlite3_stmt *s = nullptr;
  rc = sqlite3_prepare_v2(db, "ATTACH ?1 AS src", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s, 1, source.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(s) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) return fail(rc);
  if ((rc = Exec(db, "BEGIN")) != SQLITE_OK) return fail(rc);
  // Tables first, filled, then their indexes (built once over the rows).
  struct Object {
    bool table;
    std::string name, sql;
  };
  std::vector<Object> objects;
  bool sequence = false;
  rc = sqlite3_prepare_v2(db,
                          "SELECT type = 'table', name, sql FROM src.sqlite_schema WHERE type IN ('table', 'index') "
                          "ORDER BY type <> 'table', rowid",
                          -1, &s, nullptr);
  int step = SQLITE_DONE;
  while (rc == SQLITE_OK && (step = sqlite3_step(s)) == SQLITE_ROW) {
    const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
    const auto *sql = reinterpret_cast<const char *>(sqlite3_column_text(s, 2));
    const std::string n = name != nullptr ? name : "";
    if (n == "sqlite_sequence") sequence = true;
    if (sql != nullptr && n.rfind("sqlite_", 0) != 0) objects.push_back({sqlite3_column_int(s, 0) == 1, n, sql});
  }
  if (rc == SQLITE_OK && step != SQLITE_DONE) rc = step;
  sqlite3_finalize(s);
  for (const Object &o : objects) {
    if (rc == SQLITE_OK) rc = Exec(db, o.sql);
    if (rc == SQLITE_OK && o.table)
      rc = Exec(db, "INSERT INTO main." + Quoted(o.name) + " SELECT * FROM src." + Quoted(o.name));
  }
  if (rc == SQLITE_OK && sequence)
    rc = Exec(db, "DELETE FROM main.sqlite_sequence; INSERT INTO main.sqlite_sequence SELECT * FROM src.sqlite_sequence");
  if (rc == SQLITE_OK)
    rc = Exec(db, std::string("DELETE FROM main.") + schema::kMetaTable + " WHERE name = '" + schema::kOwnerName + "'");
  if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
  if (rc == SQLITE_OK) rc = Exec(db, "DETACH src");
  if (rc != SQLITE_OK) return fail(rc);
  return FinishBuilt(db);
}

}  // namespace

// Every member that belongs to the connection (its handle, its statements,
// what it read) must change sides here: a statement left behind would run
// on the old file, gone once the new one was renamed over it.
void SqliteStorage::TakeOver(SqliteStorage &other) {
  std::swap(db_, other.db_);
  std::swap(busy_, other.busy_);  // registered with the connection
  std::swap(format_, other.format_);
  std::swap(path_, other.path_);
  std::swap(txn_, other.txn_);
  std::swap(writable_, other.writable_);
  std::swap(cacheKiB_, other.cacheKiB_);
  std::swap(peek_, other.peek_);
  std::swap(spec_, other.spec_);
  std::swap(rows_, other.rows_);
  stmts_.Swap(other.stmts_);
  positions_.Swap(other.positions_);  // nothing carried on either: stamps of the other file
  std::swap(unkeptChanges_, other.unkeptChanges_);  // the sketches (places_) stay: a rewrite changes no record
  // The keys as read, with the statement that reads their version: the new
  // connection's. The counts of key changes that blocks compare with stay
  // this storage's own (a rewrite changes no key).
  keys_.Swap(other.keys_);
  std::swap(stepRun_, other.stepRun_);
  std::swap(kept_, other.kept_);
  kept_.Drop();  // read from the other file
  std::swap(markStmt_, other.markStmt_);
  std::swap(readHeld_, other.readHeld_);  // the mark's statement holds it
  std::swap(readStamp_, other.readStamp_);
  std::swap(readSince_, other.readSince_);
  std::swap(readUsed_, other.readUsed_);
  settledValid_ = other.settledValid_ = false;  // stamps of the other file
  begunValid_ = other.begunValid_ = false;
  std::swap(owner_, other.owner_);
  std::swap(keyUse_, other.keyUse_);
}

int16_t SqliteStorage::Rewrite(const owner::Record *record, const owner::Key *key, const std::string *name) {
  EndRead();  // its checkpoint must meet no read of this connection's
  if (const int16_t st = SettleWal(db_)) return st;
  const int pageSize = PageSize(db_);
  if (pageSize == 0) return BSTATUS_IO_ERROR;
  const std::string source = path_;
  if (const int16_t st = BuildBeside(path_, [&](const std::string &temp) {
        return CopyInto(source, temp, record, key, pageSize);
      }))
    return st;
  // The new file is in place; this connection still reads the old one,
  // which has no name any more, until the new one takes over.
  std::unique_ptr<SqliteStorage> fresh;
  if (const int16_t st = Open(source, name, &fresh)) return st;
  TakeOver(*fresh);
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::SetOwner(const std::string &name, int mode) {
  if (!writable_) return BSTATUS_ACCESS_DENIED;
  owner::Record r;
  owner::Key key{};
  if (!owner::MakeRecord(name, mode, &r, &key)) return BSTATUS_IO_ERROR;  // out of memory for the hash
  const std::string encoded = owner::Encode(r);
  const int16_t st = owner::Encrypts(mode) ? Rewrite(&r, &key, &name) : OwnerRow(*this, db_, &encoded);
  owner::Wipe(key.data(), key.size());
  if (st != BSTATUS_SUCCESS) return st;
  owner_.Set(r, name);
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::ClearOwner() {
  if (owner_.mode() == owner::kNone) return BSTATUS_SUCCESS;
  if (!writable_) return BSTATUS_ACCESS_DENIED;
  const int16_t st = owner::Encrypts(owner_.mode()) ? Rewrite(nullptr, nullptr, nullptr) : OwnerRow(*this, db_, nullptr);
  if (st != BSTATUS_SUCCESS) return st;
  owner_.Clear();
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
