#include "engine/record_locks.h"

#include <korvo/btrcall.h>

#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "engine/handles.h"
#include "engine/transaction.h"
#include "layout/bytes.h"
#include "backend/session.h"

namespace korvo::recmgr {
namespace {

bool Single(const Call &c) { return c.lock == 1 || c.lock == 2; }
bool Waits(const Call &c) { return c.lock == 1 || c.lock == 3; }

// Whether the block has a reason to keep the lock on `pos`.
bool Wanted(const BlockLocks &l, int64_t pos) {
  return (l.hasSingle && l.single == pos) || l.multiple.count(pos) != 0 || l.held.count(pos) != 0;
}

void Release(BlockLocks &l, int64_t pos) {
  if (l.holder && !Wanted(l, pos)) l.holder->Unlock(pos);
}

int16_t Holder(Handle &h) {
  BlockLocks &l = h.locks;
  return l.holder ? int16_t{BSTATUS_SUCCESS} : h.file->NewLocks(&l.holder);
}

}  // namespace

int LockWaitMs() {
  const char *env = std::getenv("KORVO_RECMGR_LOCK_WAIT_MS");
  const int ms = env != nullptr ? std::atoi(env) : 0;
  return ms > 0 ? ms : 5000;
}

int16_t CheckLockKind(const Handle &h, const Call &c) {
  if (c.lock == 0) return BSTATUS_SUCCESS;
  const BlockLocks &l = h.locks;
  const bool clash = Single(c) ? !l.multiple.empty() : l.hasSingle;
  return clash ? int16_t{BSTATUS_LOCK_TYPE} : int16_t{BSTATUS_SUCCESS};
}

int16_t LockRow(Handle &h, const Call &c, const RowView &row) {
  if (c.lock == 0) return BSTATUS_SUCCESS;
  if (const int16_t st = Holder(h)) return st;
  BlockLocks &l = h.locks;
  Storage &f = *h.file;
  const auto busy = [&](int16_t st) { return Waits(c) && !c.lastTry ? kWaitForLock : st; };
  if (!Wanted(l, row.pos)) {
    if (const int16_t st = l.holder->Lock(row.pos)) return st == BSTATUS_RECORD_IN_USE ? busy(st) : st;
    // Asked with the record's lock held: an exclusive transaction that
    // holds the file from now on can no longer change the record, and one
    // that held it before may have changed it, uncommitted, unseen.
    if (!HoldsFileAlone(f) && l.holder->FileHeldByOther()) {
      l.holder->Unlock(row.pos);
      return busy(BSTATUS_FILE_IN_USE);
    }
    // A writer holds the record's lock from before its write until after
    // its commit, so once the lock is ours the record can no longer change;
    // it may have changed between the read and the lock. An exact stamp
    // taken before the read says cheaply that nothing was committed since;
    // a trusted one cannot.
    if (c.stamp == nullptr || !c.stamp->exact() || !f.StampCurrent(*c.stamp)) {
      thread_local KeyColumns keys;
      int64_t ver = 0;
      if (f.KeysAt(row.pos, &ver, &keys) != BSTATUS_SUCCESS || ver != row.ver) {
        l.holder->Unlock(row.pos);
        return kReadAgain;
      }
    }
  }
  if (Single(c)) {
    if (!l.hasSingle || l.single != row.pos) {
      const bool moves = l.hasSingle;
      const int64_t old = l.single;
      l.hasSingle = true;
      l.single = row.pos;
      l.singleInTxn = InTransaction();
      if (moves) Release(l, old);
    }
  } else {
    l.multiple.emplace(row.pos, InTransaction());  // a lock taken before keeps its flag
  }
  return BSTATUS_SUCCESS;
}

int16_t GuardWrite(Handle &h, int64_t pos) {
  if (Wanted(h.locks, pos)) return BSTATUS_SUCCESS;  // this block holds it already
  if (const int16_t st = Holder(h)) return st;
  // A concurrent transaction holds the record from its write until End,
  // so it takes it whole before: a storage whose writers share the file
  // keeps the others' writes of the record out by this lock alone.
  if (InConcurrentTransaction()) return h.locks.holder->Lock(pos);
  return h.locks.holder->Share(pos);  // other writers of the record go on to the conflict check
}

void WriteDone(Handle &h, int64_t pos, bool done, bool deleted) {
  BlockLocks &l = h.locks;
  if (done) {
    if (InConcurrentTransaction()) l.held.insert(pos);  // locked whole since GuardWrite
    if (l.hasSingle && l.single == pos) l.hasSingle = false;
    if (deleted) l.multiple.erase(pos);
  }
  Release(l, pos);
}

void Inserted(Handle &h, int64_t pos) {
  if (!InConcurrentTransaction() || Holder(h) != BSTATUS_SUCCESS) return;
  // A new record: nobody else can hold it yet.
  if (h.locks.holder->LockNew(pos) == BSTATUS_SUCCESS) h.locks.held.insert(pos);
}

int16_t UnlockRecords(Handle &h, const Call &c) {
  BlockLocks &l = h.locks;
  switch (c.keyNumber) {
    case BUNLOCK_SINGLE:
      if (l.hasSingle) {
        l.hasSingle = false;
        Release(l, l.single);
      }
      return BSTATUS_SUCCESS;
    case BUNLOCK_MULTIPLE: {
      if (c.data == nullptr || c.dataLength == nullptr || *c.dataLength < 4) return BSTATUS_DATA_BUFFER;
      const int64_t pos = LoadLE32(static_cast<const uint8_t *>(c.data));
      if (l.multiple.erase(pos) != 0) Release(l, pos);
      return BSTATUS_SUCCESS;
    }
    case BUNLOCK_ALL_MULTIPLE: {
      const auto all = std::move(l.multiple);
      l.multiple.clear();
      for (const auto &entry : all) Release(l, entry.first);
      return BSTATUS_SUCCESS;
    }
    default:
      return BSTATUS_LOCK_ERROR;
  }
}

void ReleaseTransactionLocks() {
  ForEachHandle([](Handle &h) {
    if (h.session != CallSession()) return;  // another client's blocks: its transaction's
    BlockLocks &l = h.locks;
    std::vector<int64_t> gone(l.held.begin(), l.held.end());
    l.held.clear();
    if (l.hasSingle && l.singleInTxn) {
      l.hasSingle = false;
      gone.push_back(l.single);
    }
    for (auto it = l.multiple.begin(); it != l.multiple.end();) {
      if (it->second) {
        gone.push_back(it->first);
        it = l.multiple.erase(it);
      } else {
        ++it;
      }
    }
    for (const int64_t pos : gone) Release(l, pos);
  });
}

}  // namespace korvo::recmgr
