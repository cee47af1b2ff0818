// Keys added and dropped after Create (Create Index, Drop Index), and
// noticing when another process did so: korvo_meta's 'keys version' counts
// the changes, in the transaction of each.
#include <korvo/btrcall.h>

#include <cstring>

#include "layout/keys.h"
#include "layout/record_codec.h"
#include "backend/sqlite/commit_intent.h"
#include "backend/sqlite/sqlite_status.h"
#include "backend/sqlite/sqlite_storage.h"

namespace korvo::recmgr {
namespace {

int Exec(sqlite3 *db, const std::string &sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

constexpr const char *kFormFunction = "korvo_form";

// What korvo_form reads a record by: the key being added and the file's
// specification (how records are stored, how long they are).
struct NewKey {
  const KeyDef *key;
  const FileSpec *spec;
  std::vector<uint8_t> unpacked;
};

// korvo_form(data): the form of the key being added, read from the record.
void FormOf(sqlite3_context *ctx, int, sqlite3_value **argv) {
  auto *key = static_cast<NewKey *>(sqlite3_user_data(ctx));
  const uint8_t *rec = nullptr;
  std::size_t length = 0;
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB ||
      !UnpackRecord(*key->spec, sqlite3_value_blob(argv[0]), static_cast<std::size_t>(sqlite3_value_bytes(argv[0])),
                    &key->unpacked, &rec, &length) ||
      length < key->spec->recordLength) {
    sqlite3_result_error_code(ctx, SQLITE_CORRUPT);  // a record shorter than the file's: damage
    return;
  }
  std::string form;
  if (!NormaliseRecordKey(*key->key, rec, &form)) {
    sqlite3_result_null(ctx);  // left out by its null key
    return;
  }
  sqlite3_result_blob(ctx, form.data(), static_cast<int>(form.size()), SQLITE_TRANSIENT);
}

int16_t PutMeta(sqlite3 *db, const char *name, const std::string &value) {
  sqlite3_stmt *s = nullptr;
  const std::string sql = value.empty() ? std::string("DELETE FROM ") + schema::kMetaTable + " WHERE name = ?1"
                                        : std::string("INSERT OR REPLACE INTO ") + schema::kMetaTable +
                                              "(name, value) VALUES (?1, ?2)";
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
    if (!value.empty()) sqlite3_bind_blob(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    rc = sqlite3_step(s);
    rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  sqlite3_finalize(s);
  return StatusFromSqlite(rc, db);
}

}  // namespace

int16_t SqliteStorage::SchemaVersion(int64_t *out) {
  sqlite3_stmt *s = nullptr;
  if (const int prepared = keys_.Statement(db_, &s)) return StatusFromSqlite(prepared, db_);
  HeldReadServes();  // a held read that went stale ends first: the keys may have changed
  StmtScope scope(s);
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc, db_);
  *out = sqlite3_column_int64(s, 0);
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::ReloadSpec() {
  std::string raw, numbers;
  int16_t st = 0;
  for (const auto &[name, value] : {std::pair<const char *, std::string *>{schema::kSpecName, &raw},
                                    std::pair<const char *, std::string *>{schema::kKeyNumbersName, &numbers}}) {
    sqlite3_stmt *s = FileStatement(schema::FileQuery::MetaGet, &st);
    if (s == nullptr) return st;
    StmtScope scope(s);
    sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      const auto *v = static_cast<const char *>(sqlite3_column_blob(s, 0));
      value->assign(v != nullptr ? v : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    } else if (rc != SQLITE_DONE) {
      return StatusFromSqlite(rc, db_);
    }
  }
  FileSpec next;
  if (const int16_t parsed = ParseStoredSpec(raw, numbers, &next)) return parsed;
  keyReadings_.Read(spec_, next);
  DropStatements();
  DropRuns();
  spec_ = std::move(next);
  stmts_.Reset(spec_.keys.size());
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::Refresh(bool *changed) {
  *changed = false;
  if (keys_.Holds(peek_)) return BSTATUS_SUCCESS;
  CommitStamp stamp{};
  const bool stamped = peek_.Take(&stamp);  // before the version: a commit in between shows as a change
  int64_t version = 0;
  if (const int16_t st = SchemaVersion(&version)) return st;
  if (version != keys_.version()) {
    // The version first: keys changed again meanwhile show at the next call.
    if (const int16_t st = ReloadSpec()) return st;
    keys_.SetVersion(version);
    *changed = true;
  }
  if (stamped) {
    keys_.found().Set(stamp);
  } else {
    keys_.found().Forget();
  }
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::KeysAsRead() {
  // Under the write lock nobody commits: read at the stamp, they still hold.
  if (keys_.Holds(peek_)) return BSTATUS_SUCCESS;
  int64_t version = 0;
  int16_t st = SchemaVersion(&version);
  if (st == BSTATUS_SUCCESS && version == keys_.version()) return BSTATUS_SUCCESS;
  Exec(db_, "ROLLBACK");
  if (st != BSTATUS_SUCCESS) return st;
  bool changed = false;
  keys_.found().Forget();
  if ((st = Refresh(&changed)) != BSTATUS_SUCCESS) return st;
  return kKeysChanged;
}

int16_t SqliteStorage::ChangeKeys(const FileSpec &next, const std::string &sql, const std::function<int16_t()> &fill) {
  if (!writable_) return BSTATUS_ACCESS_DENIED;
  if (held()) return BSTATUS_TRANSACTION_OPERATION;
  // One write transaction: a failure or a kill anywhere leaves the file as
  // it was. Readers in other processes go on meanwhile (WAL).
  if (const int16_t st = Begin()) return st;
  int16_t st = intent::ForgetUndoLayout(db_);
  if (st == BSTATUS_SUCCESS) st = StatusFromSqlite(Exec(db_, sql), db_);
  if (st == BSTATUS_SUCCESS && fill) st = fill();
  if (st == BSTATUS_SUCCESS) st = PutMeta(db_, schema::kSpecName, next.raw);
  if (st == BSTATUS_SUCCESS) st = PutMeta(db_, schema::kKeyNumbersName, KeyNumbers(next));
  if (st == BSTATUS_SUCCESS) {
    const std::string version = std::string("INSERT OR REPLACE INTO ") + schema::kMetaTable + "(name, value) VALUES ('" +
                                schema::kKeysVersionName + "', " + std::to_string(keys_.version() + 1) + ")";
    st = StatusFromSqlite(Exec(db_, version), db_);
  }
  if (st == BSTATUS_SUCCESS) st = Commit();  // rolls back on failure
  if (st != BSTATUS_SUCCESS) {
    Rollback();
    DropStatements();  // made against columns that may be gone again
    return st;
  }
  // This connection's own change: the version moved, the keys are read again.
  keys_.found().Forget();
  bool changed = false;
  return Refresh(&changed);
}

int16_t SqliteStorage::AddKey(const KeyDef &key, int *number) {
  // Format 2's key 0, once dropped, holds the positions in the table's own
  // key: a new key never takes its place.
  std::size_t n = 0;
  if (!FreeKeyNumber(spec_, format_ == schema::Format::V2 && !spec_.HasKey(0) ? 1 : 0, &n))
    return BSTATUS_NUMBER_OF_KEYS;
  FileSpec next = WithKey(spec_, n, key);

  // Duplicates of the records there are number in the order of their
  // positions: their arrival, as near as the file knows it.
  const std::string k = schema::KeyColumn(n), d = schema::DupColumn(n);
  const std::string fill = std::string("UPDATE ") + schema::kRecordTable + " SET " + k + " = " + kFormFunction +
                           "(data), " + d + " = " + (key.duplicates ? "pos" : "0") + ";" +
                           schema::IndexKeySql(next, n);
  NewKey arg{&next.keys[n], &spec_, {}};
  const int rc = sqlite3_create_function_v2(db_, kFormFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &arg, FormOf,
                                            nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return StatusFromSqlite(rc, db_);
  const int16_t st = ChangeKeys(next, schema::AddKeySql(key, n), [&]() -> int16_t {
    const int filled = Exec(db_, fill);
    // A unique index that meets two equal values fails as a constraint.
    return (filled & 0xff) == SQLITE_CORRUPT ? int16_t{BSTATUS_IO_ERROR} : StatusFromSqlite(filled, db_);
  });
  sqlite3_create_function_v2(db_, kFormFunction, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (st == BSTATUS_SUCCESS) *number = static_cast<int>(n);
  return st;
}

int16_t SqliteStorage::DropKey(std::size_t number) {
  if (const int16_t st = MayDropKey(spec_, number)) return st;
  return ChangeKeys(WithoutKey(spec_, number), schema::DropKeySql(format_, number), nullptr);
}

}  // namespace korvo::recmgr
