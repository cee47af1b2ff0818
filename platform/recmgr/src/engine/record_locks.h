// The record locks a position block holds (the read biases, Unlock), and
// the records a concurrent transaction changed through it, which it holds
// until End or Abort. The locks themselves are the storage's (RecordLocks,
// one holder per block, taken at its first lock); this keeps which of them
// the block holds and why. Used under the engine's lock.
#ifndef KORVO_RECMGR_ENGINE_RECORD_LOCKS_H
#define KORVO_RECMGR_ENGINE_RECORD_LOCKS_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "backend/storage.h"

namespace korvo::recmgr {

struct Handle;
struct Call;

// Answers of a locking read that never reach the caller: the call is made
// again, after a pause with the engine's lock released (kWaitForLock), or
// at once (kReadAgain: the record changed between the read and its lock).
// kWaitForFile: a write another client of this process keeps out, made
// again the same way until the busy time is up.
inline constexpr int16_t kWaitForLock = -1;
inline constexpr int16_t kReadAgain = -2;
inline constexpr int16_t kWaitForFile = -4;
static_assert(kKeysChanged != kWaitForLock && kKeysChanged != kReadAgain && kKeysChanged != kWaitForFile,
              "one meaning per internal status");

struct BlockLocks {
  std::unique_ptr<RecordLocks> holder;
  bool hasSingle = false;
  bool singleInTxn = false;  // taken inside the transaction: goes with End or Abort
  int64_t single = 0;
  std::map<int64_t, bool> multiple;  // position -> taken inside the transaction
  std::set<int64_t> held;            // changed by the concurrent transaction
};

// How long a waiting locking read waits before it gives up: five seconds,
// or KORVO_RECMGR_LOCK_WAIT_MS milliseconds when that is set.
int LockWaitMs();

// Before a locking read: BSTATUS_LOCK_TYPE when its kind (single or
// multiple) is not the kind the block holds.
int16_t CheckLockKind(const Handle &h, const Call &c);

// A locking read found `row`: locks it before anything lands. 0, or
// BSTATUS_RECORD_IN_USE / BSTATUS_FILE_IN_USE (kWaitForLock while a
// waiting read may still wait), kReadAgain, BSTATUS_LOCK_ERROR.
int16_t LockRow(Handle &h, const Call &c, const RowView &row);

// Before Update or Delete of `pos`: BSTATUS_RECORD_IN_USE when another block
// or process has it locked; else the block shares it until WriteDone, so
// that no locking read can take it while the write is under way (other
// writers share it too, and meet the conflict check as before).
int16_t GuardWrite(Handle &h, int64_t pos);
// After the write (`done`: it succeeded): a single lock on the record goes,
// a concurrent transaction keeps the record, the guard ends.
void WriteDone(Handle &h, int64_t pos, bool done, bool deleted);
// After an Insert: a concurrent transaction holds the new record.
void Inserted(Handle &h, int64_t pos);

// Unlock (BOP_UNLOCK) on the block.
int16_t UnlockRecords(Handle &h, const Call &c);

// At End and Abort: what the call's client's transaction held and the
// locks taken inside it, on its blocks.
void ReleaseTransactionLocks();

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_ENGINE_RECORD_LOCKS_H
