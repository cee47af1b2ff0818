// The commit stamp of an SQLite file in WAL mode: a copy of the wal-index
// header. SQLite rewrites that header in shared memory with every commit by
// any connection in any process, so an unchanged header means nothing was
// committed since the copy was taken, proven without starting a read
// transaction.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_COMMIT_STAMP_H
#define KORVO_RECMGR_BACKEND_SQLITE_COMMIT_STAMP_H

#include <sqlite3.h>

#include <atomic>
#include <cstdint>

#include "backend/storage.h"

namespace korvo::recmgr {

class WalIndexPeek {
 public:
  // Finds the wal-index of `db`'s main database. Without one (not in WAL
  // mode, a VFS without shared memory, a wal-index layout other than the
  // one this code knows) Take always gives false.
  void Map(sqlite3 *db);

  // Copies the header into *out; false when there is none to copy or it is
  // not in use.
  bool Take(CommitStamp *out) const;

  // Right after this connection committed a write transaction that changed
  // something, begun at `begun` (taken under its write lock): the stamp now
  // into *out, true only when that commit is the one commit since. Whatever
  // held at `begun` then holds at *out, but for the connection's own change.
  bool TakeAfterOwn(const CommitStamp &begun, CommitStamp *out) const;

  // Only after Take gave true. Inline: it runs on every Get Next.
  bool Current(const CommitStamp &stamp) const {
    std::atomic_thread_fence(std::memory_order_acquire);
    const auto *words = reinterpret_cast<const volatile uint64_t *>(header_);
    uint64_t diff = 0;
    for (std::size_t i = 0; i < CommitStamp::kWords; ++i) diff |= words[i] ^ stamp.words[i];
    return diff == 0;
  }

 private:
  const volatile uint8_t *header_ = nullptr;  // SQLite's own mapping, valid while the connection is open
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SQLITE_COMMIT_STAMP_H
