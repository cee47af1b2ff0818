// The process's transaction on one SQLite file: one write transaction,
// begun with BEGIN IMMEDIATE when the file joins and kept open across calls
// until End or Abort. Each call's own change is a savepoint inside it, so a
// call that fails (a duplicate key, a full disk) takes back only itself.
#include <korvo/btrcall.h>

#include <map>
#include <mutex>
#include <string>

#include "backend/sqlite/sqlite_status.h"
#include "backend/sqlite/sqlite_storage.h"

namespace korvo::recmgr {
namespace {

int Exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// A COMMIT that fails may leave the transaction open (busy) or not (I/O):
// either way nothing of it may stay.
int16_t CommitOrRollBack(sqlite3 *db) {
  const int rc = Exec(db, "COMMIT");
  if (rc == SQLITE_OK) return BSTATUS_SUCCESS;
  const int16_t st = StatusFromSqlite(rc, db);
  if (!sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
  return st;
}

std::mutex &HeldLock() {
  static auto *m = new std::mutex;
  return *m;
}
std::map<std::string, int> &HeldPaths() {
  static auto *paths = new std::map<std::string, int>;  // never destroyed, like the handle table
  return *paths;
}

}  // namespace

bool HeldHere(const std::string &path) {
  std::lock_guard<std::mutex> lock(HeldLock());
  return HeldPaths().count(path) != 0;
}

void SqliteStorage::SetHeld(bool held) {
  if (this->held() == held) return;
  txn_ = held ? Txn::Held : Txn::None;
  if (!held) places_.EndHeld();
  if (path_.empty()) return;
  std::lock_guard<std::mutex> lock(HeldLock());
  if (held) {
    ++HeldPaths()[path_];
  } else if (--HeldPaths()[path_] == 0) {
    HeldPaths().erase(path_);
  }
}

int16_t SqliteStorage::Hold() {
  CheckState();
  if (held()) return BSTATUS_SUCCESS;
  if (!writable_) return BSTATUS_ACCESS_DENIED;
  // IMMEDIATE: the file's write lock now, waiting the busy time for another
  // process's write, so that nothing later in the transaction meets busy.
  if (const int16_t st = SettledBegin()) return st;
  // Before-images of every change, in case the file commits with others.
  if (const int16_t st = intent::PrepareUndo(db_)) {
    Exec(db_, "ROLLBACK");
    return st;
  }
  SetHeld(true);
  CheckState();
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::CommitHeld() {
  if (!held()) return BSTATUS_SUCCESS;
  SetHeld(false);
  // Alone, one SQLite commit is all or nothing by itself.
  if (const int16_t st = intent::DropUndo(db_)) {
    AbortHeld();
    return st;
  }
  return CommitOrRollBack(db_);
}

void SqliteStorage::AbortHeld() {
  SetHeld(false);
  DropRuns();  // it may hold rows of the writes undone, and the stamp does not show a rollback
  if (!sqlite3_get_autocommit(db_)) Exec(db_, "ROLLBACK");
}

int16_t SqliteStorage::BeginStep() {
  if (sqlite3_get_autocommit(db_)) {
    // SQLite ended the transaction itself (an I/O error rolls it back):
    // whatever it held is gone, and the process must learn it at End.
    return BSTATUS_TRANSACTION;
  }
  if (const int16_t st = StatusFromSqlite(Exec(db_, "SAVEPOINT korvo_step"), db_)) return st;
  txn_ = Txn::Step;
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::CommitStep() {
  txn_ = Txn::Held;
  return StatusFromSqlite(Exec(db_, "RELEASE korvo_step"), db_);
}

void SqliteStorage::RollbackStep() {
  if (txn_ != Txn::Step) return;
  txn_ = Txn::Held;
  if (sqlite3_get_autocommit(db_)) return;
  Exec(db_, "ROLLBACK TO korvo_step");
  Exec(db_, "RELEASE korvo_step");
}

int16_t SqliteStorage::CommitPart(const intent::Intent &in) {
  if (!held()) return BSTATUS_SUCCESS;
  if (sqlite3_get_autocommit(db_)) {
    SetHeld(false);
    return BSTATUS_TRANSACTION;
  }
  if (const int16_t st = in.Name(db_)) {
    AbortHeld();
    return st;
  }
  SetHeld(false);
  return CommitOrRollBack(db_);
}

int16_t CommitDiskTogether(const std::vector<Storage *> &files) {
  std::vector<SqliteStorage *> parts;
  std::vector<std::string> paths;
  for (Storage *f : files) {
    auto *s = dynamic_cast<SqliteStorage *>(f);
    if (s == nullptr || s->path().empty()) return BSTATUS_TRANSACTION;
    parts.push_back(s);
    paths.push_back(s->path());
  }
  auto abortAll = [&](std::size_t from) {
    for (std::size_t i = from; i < parts.size(); ++i) parts[i]->AbortHeld();
  };
  intent::Intent in;
  if (const int16_t st = in.Write(paths)) {
    abortAll(0);
    return st;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (const int16_t st = parts[i]->CommitPart(in)) {
      abortAll(i + 1);
      in.Finish(false);  // the files committed so far get their rows back
      return st;
    }
    in.PartCommitted();
  }
  // The commit point: from here the transaction is whole on every file,
  // whatever happens to this process.
  if (const int16_t st = in.MarkCommitted()) {
    if (st != BSTATUS_LOCK_ERROR) in.Finish(false);
    return st;
  }
  in.Finish(true);
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
