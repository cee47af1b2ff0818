#include "backend/postgres/server_files.h"

#include <korvo/btrcall.h>

#include <cstring>

#include "layout/keys.h"
#include "backend/postgres/connection.h"
#include "backend/postgres/pg_schema.h"
#include "backend/postgres/pg_storage.h"
#include "backend/postgres/server_name.h"

namespace korvo::recmgr::pg {
namespace {

// Holds a file's session advisory lock for one open. The process's own
// opens are counted here (the server never refuses a session what it
// holds), the server lock taken by the first and given back by the last.
class ServerHold final : public OpenHold {
 public:
  ServerHold(std::shared_ptr<Connection> c, int64_t id, bool exclusive)
      : conn_(std::move(c)), id_(id), exclusive_(exclusive) {}
  ~ServerHold() override {
    if (conn_->lost()) return;  // the server dropped the lock with the session
    Connection::Holds &h = conn_->holds()[id_];
    if (exclusive_) {
      h.exclusive = false;
    } else if (--h.shared > 0) {
      return;
    }
    conn_->holds().erase(id_);
    Params p;
    p.Int4(kOpenClass);
    p.Int4(static_cast<int32_t>(id_));
    Result r;
    conn_->Run(exclusive_ ? "korvo_unhold" : "korvo_unhold_shared",
               exclusive_ ? "SELECT pg_advisory_unlock($1, $2)" : "SELECT pg_advisory_unlock_shared($1, $2)",
               {kInt4, kInt4}, p, &r);
  }
  ServerHold(const ServerHold &) = delete;
  ServerHold &operator=(const ServerHold &) = delete;
  // Set and Clear Owner: the session's exclusive open lock beside its
  // shared one, granted only when no other session has the file open.
  int16_t TakeAlone() override;
  void Share() override;

 private:
  std::shared_ptr<Connection> conn_;
  int64_t id_;
  bool exclusive_;
  bool alone_ = false;
};

bool True(const Result &r) { return r.rows() == 1 && r.Length(0, 0) == 1 && r.Bytes(0, 0)[0] == 1; }

// Tries the file's open lock on the server without waiting.
int16_t TryLock(Connection &c, int64_t id, bool exclusive, bool forTransaction) {
  Params p;
  p.Int4(kOpenClass);
  p.Int4(static_cast<int32_t>(id));
  Result r;
  const char *name = forTransaction ? "korvo_try_xact" : exclusive ? "korvo_try_hold" : "korvo_try_hold_shared";
  const char *sql = forTransaction ? "SELECT pg_try_advisory_xact_lock($1, $2)"
                    : exclusive    ? "SELECT pg_try_advisory_lock($1, $2)"
                                   : "SELECT pg_try_advisory_lock_shared($1, $2)";
  if (const int16_t st = c.Run(name, sql, {kInt4, kInt4}, p, &r)) return st;
  return True(r) ? int16_t{BSTATUS_SUCCESS} : int16_t{BSTATUS_FILE_IN_USE};
}

int16_t ServerHold::TakeAlone() {
  if (exclusive_) return BSTATUS_SUCCESS;
  if (conn_->holds()[id_].shared > 1) return BSTATUS_FILE_IN_USE;  // another open of this process
  if (const int16_t st = TryLock(*conn_, id_, true, false)) return st;
  alone_ = true;
  return BSTATUS_SUCCESS;
}

void ServerHold::Share() {
  if (!alone_ || conn_->lost()) return;
  alone_ = false;
  Params p;
  p.Int4(kOpenClass);
  p.Int4(static_cast<int32_t>(id_));
  Result r;
  conn_->Run("korvo_unhold", "SELECT pg_advisory_unlock($1, $2)", {kInt4, kInt4}, p, &r);
}

// Runs fn(name, connection) for a file of `name`'s database. A connection
// idle since the server went away learns it only from its next statement:
// a lost session is news for the blocks on it, not for a new open, which
// goes on with a new connection.
template <typename Fn>
int16_t OnServer(const std::string &name, Fn &&fn) {
  ServerName n;
  if (const int16_t st = ParseServerName(name, &n)) return st;
  std::shared_ptr<Connection> c;
  if (const int16_t st = Connection::Get(n.location, &c)) return st;
  const bool idle = !c->inTransaction();
  int16_t st = fn(n, c);
  if (st == BSTATUS_SESSION_LOST && idle) {
    if ((st = Connection::Get(n.location, &c)) != 0) return st;
    st = fn(n, c);
  }
  return st;
}

// Create's work inside its server transaction.
int16_t Replace(Connection &c, const std::string &file, const FileSpec &spec, bool replace, const ToolValues &tools) {
  Params lock;
  lock.Int4(kCatalogClass);
  lock.Int4(0);
  Result r;
  if (const int16_t st = c.Run("korvo_catalog_lock", "SELECT pg_advisory_xact_lock($1, $2)", {kInt4, kInt4}, lock, &r))
    return st;
  if (const int16_t st = c.Simple(CatalogSql())) return st;
  CatalogEntry old;
  const int16_t found = LookUp(c, file, &old);
  if (found != BSTATUS_SUCCESS && found != BSTATUS_FILE_NOT_FOUND) return found;
  if (found == BSTATUS_SUCCESS) {
    if (!replace) return BSTATUS_FILE_EXISTS;
    // Open anywhere, this process included: the file stays.
    if (c.holds().count(old.id) != 0) return BSTATUS_FILE_IN_USE;
    if (const int16_t st = TryLock(c, old.id, true, true)) return st;
    if (const int16_t st = c.Simple(DropFileSql(old.id))) return st;
    Params del;
    del.Int(old.id);
    if (const int16_t st = c.Run("korvo_uncatalog", "DELETE FROM korvo.files WHERE id = $1", {kInt8}, del, &r))
      return st;
  }
  Params add;
  add.Bytes(file);
  add.Bytes(kFormat, std::strlen(kFormat));
  add.Bytes(spec.raw);
  const std::string numbers = KeyNumbers(spec);  // keys Create gave numbers of their own
  add.Bytes(numbers);
  if (const int16_t st = c.Run("korvo_catalog_add",
                               "INSERT INTO korvo.files(name, format, spec, keys) VALUES ($1, $2, $3, $4) RETURNING id",
                               {kBytea, 25, kBytea, kBytea}, add, &r))
    return st;
  const int64_t id = r.Int(0, 0);
  if (id <= 0 || id > INT32_MAX) return BSTATUS_SERVER_ERROR;  // the lock keys are four bytes
  if (const int16_t st = c.Simple(CreateFileSql(id, spec))) return st;
  for (const auto &[toolName, value] : tools) {
    Params p;
    p.Bytes(toolName);
    p.Bytes(value);
    if (const int16_t st = c.Run("f" + std::to_string(id) + "_toolset", FileSql(id, spec, FileQuery::ToolSet),
                                 FileTypes(spec, FileQuery::ToolSet), p, &r))
      return st;
  }
  return BSTATUS_SUCCESS;
}

}  // namespace

std::string ServerPlace(const std::string &name) {
  ServerName n;
  if (ParseServerName(name, &n) != 0) return name;
  return n.location + "\n" + n.file;
}

std::string ServerFileIdentity(const std::string &name) {
  ServerName n;
  if (ParseServerName(name, &n) != 0) return name;
  // After a lost connection the same name is another file: its old blocks
  // lost their positions with the session, new opens start afresh.
  return ServerPlace(name) + "\n" + std::to_string(Connection::CurrentSerial(n.location));
}

int16_t HoldServerFile(const std::string &name, bool exclusive, std::unique_ptr<OpenHold> *out) {
  return OnServer(name, [&](const ServerName &n, const std::shared_ptr<Connection> &c) -> int16_t {
    CatalogEntry e;
    if (const int16_t st = LookUp(*c, n.file, &e)) return st;
    auto it = c->holds().find(e.id);
    const bool ours = it != c->holds().end();
    if (ours && (exclusive || it->second.exclusive)) return BSTATUS_FILE_IN_USE;
    if (!ours) {
      if (const int16_t st = TryLock(*c, e.id, exclusive, false)) return st;
    }
    Connection::Holds &h = c->holds()[e.id];
    if (exclusive) {
      h.exclusive = true;
    } else {
      ++h.shared;
    }
    *out = std::make_unique<ServerHold>(c, e.id, exclusive);
    return BSTATUS_SUCCESS;
  });
}

int16_t OpenServerStorage(const std::string &name, std::unique_ptr<Storage> *out) {
  return OnServer(name, [&](const ServerName &n, const std::shared_ptr<Connection> &c) -> int16_t {
    std::unique_ptr<PgStorage> f;
    if (const int16_t st = PgStorage::Open(c, n.file, &f)) return st;
    *out = std::move(f);
    return BSTATUS_SUCCESS;
  });
}

int16_t CreateServerStorage(const std::string &name, const FileSpec &spec, bool replace, const ToolValues &tools,
                            const FillNew &fill, const NewOwner *owner) {
  // Refused before the server is reached: ordered keys cannot be encrypted
  // at rest there.
  if (owner != nullptr && owner::Encrypts(owner->mode)) return BSTATUS_INVALID_OPERATION;
  bool fed = false;
  return OnServer(name, [&](const ServerName &n, const std::shared_ptr<Connection> &c) -> int16_t {
    // A connection lost while filling is not tried again: the records fed
    // so far went with it, and the caller's feed cannot give them twice.
    if (fed) return BSTATUS_SESSION_LOST;
    if (c->inTransaction()) return BSTATUS_TRANSACTION_OPERATION;
    if (const int16_t st = c->BeginTransaction()) return st;
    // Catalog, tables, tools and the first records commit together, or
    // nothing of them does: the old file too stays until the COMMIT.
    if (const int16_t st = Replace(*c, n.file, spec, replace, tools)) {
      c->RollbackTransaction();
      return st == BSTATUS_SERVER_ERROR ? int16_t{BSTATUS_CREATE_IO} : st;
    }
    if (fill || owner != nullptr) {
      std::unique_ptr<PgStorage> f;
      int16_t filled = PgStorage::Open(c, n.file, &f);
      if (filled == BSTATUS_SUCCESS) {
        fed = true;
        // The owner's row joins the same transaction: the file is never
        // seen without it.
        if (owner != nullptr) filled = f->SetOwner(owner->name, owner->mode);
        if (filled == BSTATUS_SUCCESS && fill) filled = fill(*f);
      }
      if (filled != BSTATUS_SUCCESS) {
        c->RollbackTransaction();
        return filled;
      }
    }
    const int16_t st = c->CommitTransaction();
    return st == BSTATUS_SERVER_ERROR ? int16_t{BSTATUS_CREATE_IO} : st;
  });
}

bool IsServerStorage(const Storage *f) { return dynamic_cast<const PgStorage *>(f) != nullptr; }

int16_t CommitServerTogether(const std::vector<Storage *> &files) {
  std::vector<PgStorage *> parts;
  for (Storage *f : files) parts.push_back(dynamic_cast<PgStorage *>(f));
  auto abortAll = [&]() {
    for (PgStorage *p : parts)
      if (p != nullptr) p->AbortHeld();
  };
  for (PgStorage *p : parts) {
    if (p == nullptr || &p->connection() != &parts.front()->connection()) {
      abortAll();
      return BSTATUS_TRANSACTION;
    }
  }
  // One server transaction holds them all: one COMMIT.
  int16_t status = BSTATUS_SUCCESS;
  for (PgStorage *p : parts) {
    if (!p->held()) {
      status = p->connection().lost() ? int16_t{BSTATUS_SESSION_LOST} : int16_t{BSTATUS_TRANSACTION};
    }
  }
  if (status != BSTATUS_SUCCESS) {
    abortAll();
    return status;
  }
  status = parts.front()->CommitHeld();
  for (PgStorage *p : parts) p->AbortHeld();  // nothing left to roll back: each only forgets its hold
  return status;
}

int16_t CheckServerStorage(const std::string &name, std::vector<std::string> *problems, const CheckCounter &counter) {
  std::unique_ptr<Storage> opened;
  if (const int16_t st = OpenServerStorage(name, &opened)) {
    problems->push_back(st == BSTATUS_NOT_OUR_FILE     ? "not a record-manager file"
                        : st == BSTATUS_FILE_NOT_FOUND ? "file not found"
                        : st == BSTATUS_IO_ERROR       ? "the file's layout is damaged"
                                                       : "the server failed (status " + std::to_string(st) + ")");
    return st;
  }
  auto &f = static_cast<PgStorage &>(*opened);
  const FileSpec &spec = f.spec();
  const std::size_t before = problems->size();
  // Every record, in runs by position: its length and each key column
  // against the key the record itself holds.
  std::size_t reported = 0;
  constexpr std::size_t kMostReported = 100;
  RowView row;
  KeyColumns keys;
  std::string form;
  std::size_t checked = 0;
  int16_t st = f.Step(Physical::First, 0, &row);
  while (st == BSTATUS_SUCCESS) {
    counter.Checked(++checked);
    const int64_t pos = row.pos;
    std::vector<uint8_t> record(row.record, row.record + spec.recordLength);
    int64_t ver = 0;
    if ((st = f.KeysAt(pos, &ver, &keys)) != 0) break;
    for (std::size_t i = 0; i < spec.keys.size(); ++i) {
      if (!spec.keys[i].present()) continue;
      NormaliseRecordKey(spec.keys[i], record.data(), &form);
      if (keys.forms[i] != form && ++reported <= kMostReported)
        problems->push_back("record at position " + std::to_string(pos) + ": key " + std::to_string(i) +
                            " index does not match the record");
    }
    st = f.Step(Physical::Next, pos, &row);
  }
  if (st == BSTATUS_IO_ERROR) problems->push_back("records: a record of the wrong length");
  else if (st != BSTATUS_END_OF_FILE) problems->push_back("records: the server failed (status " + std::to_string(st) + ")");
  if (reported > kMostReported) problems->push_back("... and " + std::to_string(reported - kMostReported) + " more");
  return problems->size() == before ? int16_t{BSTATUS_SUCCESS} : int16_t{BSTATUS_IO_ERROR};
}

}  // namespace korvo::recmgr::pg
