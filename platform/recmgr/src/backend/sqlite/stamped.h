// What a connection found about its file and may trust for as long as
// nothing is committed to it: the commit stamp it was found at, or
// nothing. Replaces a stamp beside a flag of its own, whose combinations
// nobody wrote down.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_STAMPED_H
#define KORVO_RECMGR_BACKEND_SQLITE_STAMPED_H

#include <cstring>

#include "backend/sqlite/commit_stamp.h"

namespace korvo::recmgr {

class Stamped {
 public:
  bool known() const { return known_; }
  const CommitStamp &stamp() const { return stamp_; }
  // Found at `stamp`; Take: at the stamp now, unknown when there is none.
  void Set(const CommitStamp &stamp) {
    stamp_ = stamp;
    known_ = true;
  }
  bool Take(const WalIndexPeek &peek) { return known_ = peek.Take(&stamp_); }
  void Forget() { known_ = false; }
  // Found and nothing committed since.
  bool Holds(const WalIndexPeek &peek) const { return known_ && peek.Current(stamp_); }
  // Found at exactly `stamp`.
  bool At(const CommitStamp &stamp) const { return known_ && std::memcmp(&stamp_, &stamp, sizeof stamp) == 0; }
  // After this connection's own commit, the one commit since `begun`: what
  // was found then holds now, at `now`, but for that commit's own change.
  void MoveOn(const CommitStamp &begun, const CommitStamp &now) {
    if (At(begun)) stamp_ = now;
  }

 private:
  bool known_ = false;
  CommitStamp stamp_{};
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SQLITE_STAMPED_H
