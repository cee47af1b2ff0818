// Reads and write transactions that never meet another process's
// transaction over several files half committed: a file whose part of one
// is committed but whose intent is not settled yet holds rows that may still
// go back. The file's mark (commit_intent.h) tells, in the snapshot itself;
// the commit stamp lets the common case skip even that.
#include <korvo/btrcall.h>

#include <thread>

#include "backend/sqlite/commit_intent.h"
#include "backend/sqlite/sqlite_status.h"
#include "backend/sqlite/sqlite_storage.h"

namespace korvo::recmgr {

using Clock = std::chrono::steady_clock;

int16_t SqliteStorage::StepMark(bool *marked) {
  if (markStmt_ == nullptr) {
    const int rc =
        sqlite3_prepare_v3(db_, intent::MarkSql().c_str(), -1, SQLITE_PREPARE_PERSISTENT, &markStmt_, nullptr);
    if (rc != SQLITE_OK) return StatusFromSqlite(rc, db_);
  }
  const int rc = sqlite3_step(markStmt_);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(markStmt_);
    return StatusFromSqlite(rc, db_);
  }
  *marked = sqlite3_column_int(markStmt_, 0) != 0;
  return BSTATUS_SUCCESS;
}

bool SqliteStorage::Act(intent::Verdict v, const Clock::time_point &deadline, std::chrono::milliseconds *pause) {
  if (v == intent::Verdict::Refuse) return false;
  if (v == intent::Verdict::Recover) intent::Recover(db_);
  if (Clock::now() >= deadline) return false;
  if (v == intent::Verdict::Wait) {
    // An End takes a few syncs: short waits, then longer ones.
    std::this_thread::sleep_for(*pause);
    *pause = std::min(*pause * 2, std::chrono::milliseconds(20));
  }
  return true;
}

int16_t SqliteStorage::FirstStep(sqlite3_stmt *s, int *rc) {
  // Inside a write transaction of its own the connection's snapshot was
  // settled when it began, and nobody else can commit meanwhile.
  if (!sqlite3_get_autocommit(db_)) {
    *rc = sqlite3_step(s);
    return BSTATUS_SUCCESS;
  }
  if (HeldReadServes()) return HeldStep(s, rc);
  // The stamp never comes back to a value it left: unchanged once the
  // mark's statement has begun the read, nothing was committed since the
  // file was last found settled, and that read is held from here.
  if (settledValid_ && peek_.Current(settled_)) {
    bool marked = false;
    if (StepMark(&marked) == BSTATUS_SUCCESS) {
      if (peek_.Current(settled_)) {
        HoldRead(settled_);
        return HeldStep(s, rc);
      }
      sqlite3_reset(markStmt_);
    }
  }
  return SettledStep(s, rc);
}

int16_t SqliteStorage::HeldStep(sqlite3_stmt *s, int *rc) {
  *rc = sqlite3_step(s);
  if (*rc != SQLITE_ROW && *rc != SQLITE_DONE) EndRead();  // nothing is kept of a read that failed
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::SettledStep(sqlite3_stmt *s, int *rc) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(BusyTimeoutMs());
  auto pause = std::chrono::milliseconds(1);
  std::vector<std::string> gone;
  for (;;) {
    CommitStamp before{};
    const bool stamped = peek_.Take(&before);
    bool marked = false;
    if (const int16_t st = StepMark(&marked)) return st;
    // The mark's statement stays open over the read, so that both see one
    // snapshot, also when the read finds nothing and ends its own.
    const intent::Verdict v = marked ? intent::Judge(db_, writable_, &gone) : intent::Verdict::Serve;
    if (v == intent::Verdict::Serve || v == intent::Verdict::Committed) {
      *rc = sqlite3_step(s);
      if (!marked && stamped && peek_.Current(before)) {
        settled_ = before;
        settledValid_ = true;
        if (*rc == SQLITE_ROW || *rc == SQLITE_DONE) {
          HoldRead(before);  // the snapshot is the one `before` stamps
          return BSTATUS_SUCCESS;
        }
      }
      sqlite3_reset(markStmt_);
      return BSTATUS_SUCCESS;
    }
    sqlite3_reset(markStmt_);
    if (!Act(v, deadline, &pause)) return BSTATUS_FILE_IN_USE;
  }
}

int16_t SqliteStorage::SettledBegin() {
  EndRead();  // a write transaction begins on the newest snapshot, never the held one
  const auto deadline = Clock::now() + std::chrono::milliseconds(BusyTimeoutMs());
  // The turn is kept until BEGIN is through or given up; the busy time
  // counts from the turn's first wait.
  struct Turn {
    SqliteStorage &f;
    ~Turn() {
      f.turns_.Done();
      f.busy_->until = {};
    }
  } turn{*this};
  if (!turns_.Await(opened_, deadline)) return BSTATUS_FILE_IN_USE;
  busy_->until = deadline;
  auto pause = std::chrono::milliseconds(1);
  std::vector<std::string> gone;
  for (;;) {
    begunValid_ = false;
    int16_t st = RunFileStatement(schema::FileQuery::Begin);
    if (st != BSTATUS_SUCCESS) return st;
    // The stamp holds still now: this connection has the write lock.
    positions_.Begun(peek_);
    if ((st = KeysAsRead()) != BSTATUS_SUCCESS) return st;  // rolled back: the keys changed
    bool marked = false;
    const bool settled = settledValid_ && peek_.Current(settled_);
    if (!settled) st = StepMark(&marked);
    const intent::Verdict v = marked ? intent::Judge(db_, true, &gone) : intent::Verdict::Serve;
    if (!settled) sqlite3_reset(markStmt_);
    // The cleanup of decided commits is this transaction's to do: nobody
    // waits for a committer that waits for this file.
    if (st == BSTATUS_SUCCESS && v == intent::Verdict::Committed) st = intent::DropUndo(db_);
    if (st == BSTATUS_SUCCESS && (v == intent::Verdict::Serve || v == intent::Verdict::Committed)) {
      // Found settled only when it is so on disk: cleared here, the parts
      // come back with a rollback of this transaction, which the stamp
      // never shows.
      if (!settled && v == intent::Verdict::Serve) settledValid_ = peek_.Take(&settled_);
      begunValid_ = peek_.Take(&begun_);
      changesBefore_ = sqlite3_total_changes64(db_);
      return BSTATUS_SUCCESS;
    }
    // Whoever settles the file needs its write lock, and so does the
    // cleanup of a committer still at work.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (st != BSTATUS_SUCCESS) return st;
    if (!Act(v, deadline, &pause)) return BSTATUS_FILE_IN_USE;
  }
}

}  // namespace korvo::recmgr
