// Format 2's positions (schema::PositionsSql): the table's own key is the
// record's position, given by this connection instead of by SQLite. The
// counter in korvo_meta is read once at the first insert of a write
// transaction, since nothing else writes the file meanwhile, and raised to
// the last position given once, as the transaction (or the held
// transaction's step) commits, instead of once per insert.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_POSITIONS_H
#define KORVO_RECMGR_BACKEND_SQLITE_POSITIONS_H

#include <sqlite3.h>

#include <cstdint>

#include "backend/sqlite/stamped.h"

namespace korvo::recmgr {

class Positions {
 public:
  // What the connection knows of the next position:
  //   Unknown  nothing: the next insert reads the counter (next_ 0).
  //   Known    next_, inside this write transaction only.
  //   Carried  next_ also past the commit of this connection's own
  //            transaction, for as long as no other commit follows it
  //            (carried_'s stamp): the next write need not read it again.
  // In every state: a position given and not yet kept (unkept_) is the one
  // before next_.
  enum class State { Unknown, Known, Carried };
  State state() const {
    if (next_ == 0) return State::Unknown;
    return carried_.known() ? State::Carried : State::Known;
  }
  void CheckState() const;

  Positions() = default;
  ~Positions();
  Positions(const Positions &) = delete;
  Positions &operator=(const Positions &) = delete;

  // The position the next insert takes; IO_ERROR past four bytes or when
  // the counter is gone.
  int16_t Next(sqlite3 *db, int64_t *pos);
  // The insert took `pos`.
  void Given(int64_t pos) {
    next_ = pos + 1;
    unkept_ = pos;
  }
  // Raises the counter inside the commit; Undo: the rows that took the
  // positions given are rolled back (the gap is harmless: positions need
  // only never come back).
  int16_t Keep(sqlite3 *db);
  void Undo() { unkept_ = 0; }
  // A write transaction begins under the write lock: what was carried
  // holds when nothing was committed since.
  void Begun(const WalIndexPeek &peek) {
    if (!carried_.Holds(peek)) Forget();
  }
  // This connection's commit was the one commit since it began (`own`),
  // now at `now`: what it knows holds into the next transaction.
  void Committed(bool own, const CommitStamp &now);
  void Forget() {
    next_ = 0;
    carried_.Forget();
  }
  // A rewrite of the file (owner_storage.cpp): the other connection's
  // statements and counts, nothing carried on either.
  void Swap(Positions &other);

 private:
  sqlite3_stmt *read_ = nullptr;  // the counter and the highest position
  sqlite3_stmt *keep_ = nullptr;  // raises the counter
  int64_t next_ = 0;
  int64_t unkept_ = 0;  // the last position given since the counter was raised, 0 when none
  Stamped carried_;
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SQLITE_POSITIONS_H
