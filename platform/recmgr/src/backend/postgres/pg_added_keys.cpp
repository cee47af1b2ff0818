// Keys added and dropped after Create (Create Index, Drop Index) on a
// server, and noticing when another session did so: the catalog's
// keys_version counts the changes, in the server transaction of each.
//
// A change is one server transaction under the file's write lock, so it is
// all or nothing and no write of another session comes between. Adding a
// key reads every record and writes its values into a temporary table
// first, while other sessions go on reading; only then does ALTER TABLE
// take the record table alone (PostgreSQL's ACCESS EXCLUSIVE) to move the
// values into the new columns and index them, and other sessions' reads of
// the file wait for that part, up to their lock_timeout.
#include <korvo/btrcall.h>

#include <string>
#include <vector>

#include "layout/keys.h"
#include "backend/postgres/pg_storage.h"

namespace korvo::recmgr::pg {
namespace {

constexpr std::size_t kScanRows = 500;  // records read a statement
constexpr std::size_t kPutRows = 100;   // new key values written a statement

// INSERT of `rows` new key values (pos, k, d).
std::string PutSql(std::size_t rows) {
  std::string sql = std::string("INSERT INTO ") + kNewKeyTable + "(pos, k, d) VALUES ";
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t p = 3 * i;
    sql += (i > 0 ? ", ($" : "($") + std::to_string(p + 1) + ", $" + std::to_string(p + 2) + ", $" +
           std::to_string(p + 3) + ")";
  }
  return sql;
}

std::vector<Oid> PutTypes(std::size_t rows) {
  std::vector<Oid> types;
  for (std::size_t i = 0; i < rows; ++i) types.insert(types.end(), {kInt8, kBytea, kInt8});
  return types;
}

}  // namespace

int16_t PgStorage::ReloadSpec() {
  Params p;
  p.Int(id_);
  Result r;
  if (const int16_t st = conn_->Run("korvo_keys", "SELECT spec, keys, keys_version FROM korvo.files WHERE id = $1",
                                    {kInt8}, p, &r))
    return st;
  if (r.rows() != 1) return BSTATUS_IO_ERROR;  // the catalog lost the file
  FileSpec next;
  if (const int16_t st = ParseStoredSpec(r.Text(0, 0), r.Text(0, 1), &next)) return st;
  keyReadings_.Read(spec_, next);
  spec_ = std::move(next);
  stepRun_.Drop();
  SetKeysVersion(r.Int(0, 2));
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::Refresh(bool *changed) {
  *changed = false;
  conn_->Listen();
  const uint64_t heard = conn_->KeysHeard(id_);
  if (!suspect_ && heard == keysHeard_) return BSTATUS_SUCCESS;
  Params p;
  p.Int(id_);
  Result r;
  const int16_t st =
      conn_->Run("korvo_keys_version", "SELECT keys_version FROM korvo.files WHERE id = $1", {kInt8}, p, &r);
  // A server transaction that failed refuses this too: the call says so
  // itself, and the keys are asked again after it.
  if (st != BSTATUS_SUCCESS) return st == BSTATUS_SESSION_LOST ? st : int16_t{BSTATUS_SUCCESS};
  suspect_ = false;
  keysHeard_ = heard;
  if (r.rows() == 1 && r.Int(0, 0) == keysVersion_) return BSTATUS_SUCCESS;
  if (const int16_t reloaded = ReloadSpec()) return reloaded;
  *changed = true;
  return BSTATUS_SUCCESS;
}

template <typename Change>
int16_t PgStorage::ChangeKeys(const FileSpec &next, Change &&change) {
  if (!writable_) return BSTATUS_ACCESS_DENIED;
  if (held_ || conn_->inTransaction()) return BSTATUS_TRANSACTION_OPERATION;
  if (const int16_t st = BeginWrite(true)) return st;  // kKeysChanged: the keys were read again, the call runs again
  int16_t st = change();
  if (st == BSTATUS_SUCCESS) {
    Params p;
    p.Int(id_);
    p.Bytes(next.raw);
    const std::string numbers = KeyNumbers(next);
    p.Bytes(numbers);
    const std::string notice = std::to_string(id_) + kKeysNotice;
    p.Bytes(notice);
    Result r;
    st = conn_->Run("korvo_keys_set",
                    std::string("UPDATE korvo.files SET spec = $2, keys = $3, keys_version = keys_version + 1 "
                                "WHERE id = $1 RETURNING pg_notify('") +
                        kChangeChannel + "', $4)",
                    {kInt8, kBytea, kBytea, 25}, p, &r);
  }
  if (st != BSTATUS_SUCCESS) {
    Rollback();
    return st;
  }
  if (const int16_t committed = Commit()) return committed;  // rolled back
  // This session's own change: the keys are read again at once.
  return ReloadSpec();
}

int16_t PgStorage::FillNewKey(const KeyDef &key) {
  if (const int16_t st = conn_->Simple(std::string("CREATE TEMP TABLE ") + kNewKeyTable +
                                       "(pos bigint PRIMARY KEY, k bytea, d bigint NOT NULL) ON COMMIT DROP"))
    return st;
  // The values of one statement; reserved, so the parameters' pointers hold.
  std::vector<std::string> forms;
  std::vector<int64_t> positions;
  forms.reserve(kPutRows);
  positions.reserve(kPutRows);
  auto put = [&]() -> int16_t {
    const std::size_t n = forms.size();
    if (n == 0) return BSTATUS_SUCCESS;
    Params p(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      p.Int(positions[i]);
      p.Form(forms[i]);
      // Duplicates of the records there are number in the order of their
      // positions: their arrival, as near as the file knows it.
      p.Int(key.duplicates ? positions[i] : 0);
    }
    Result r;
    const int16_t st = conn_->Run("korvo_new_key_" + std::to_string(n), PutSql(n), PutTypes(n), p, &r);
    forms.clear();
    positions.clear();
    return st;
  };
  const std::string scan = "SELECT pos, data FROM " + RecordTable(id_) + " WHERE pos > $1 ORDER BY pos LIMIT " +
                           std::to_string(kScanRows);
  int64_t after = 0;
  for (;;) {
    Params p;
    p.Int(after);
    Result r;
    if (const int16_t st = conn_->Run(prefix_ + "scan", scan, {kInt8}, p, &r)) return st;
    for (int row = 0; row < r.rows(); ++row) {
      const uint8_t *rec = nullptr;
      std::size_t length = 0;
      if (!Unpacked(r, row, 1, &rec, &length)) return BSTATUS_IO_ERROR;  // damage
      std::string form;
      NormaliseRecordKey(key, rec, &form);
      after = r.Int(row, 0);
      forms.push_back(std::move(form));
      positions.push_back(after);
      if (forms.size() == kPutRows) {
        if (const int16_t st = put()) return st;
      }
    }
    if (static_cast<std::size_t>(r.rows()) < kScanRows) break;
  }
  return put();
}

int16_t PgStorage::AddKey(const KeyDef &key, int *number) {
  // The lowest free number: on a server the positions have their own
  // column, so even key 0's number is taken again.
  std::size_t n = 0;
  if (!FreeKeyNumber(spec_, 0, &n)) return BSTATUS_NUMBER_OF_KEYS;
  const FileSpec next = WithKey(spec_, n, key);
  const int16_t st = ChangeKeys(next, [&]() -> int16_t {
    if (const int16_t filled = FillNewKey(next.keys[n])) return filled;
    if (const int16_t added = conn_->Simple(AddKeySql(id_, next.keys[n], n))) return added;
    return conn_->Simple(IndexKeySql(id_, next, n));  // BSTATUS_DUPLICATE_KEY for equal values of a unique key
  });
  if (st == BSTATUS_SUCCESS) *number = static_cast<int>(n);
  return st;
}

int16_t PgStorage::DropKey(std::size_t number) {
  if (const int16_t st = MayDropKey(spec_, number)) return st;
  return ChangeKeys(WithoutKey(spec_, number), [&]() -> int16_t { return conn_->Simple(DropKeySql(id_, number)); });
}

}  // namespace korvo::recmgr::pg
