// A client's transaction (Begin, End, Abort Transaction): which files
// joined it and how many changes it holds. Every Insert, Update and Delete
// of the client (clients.h) joins it while it is open; an exclusive
// transaction also takes each file it reads. Each client of the process has
// one of its own; the functions here work on the call's client's. Used
// under the engine's lock.
#ifndef KORVO_RECMGR_ENGINE_TRANSACTION_H
#define KORVO_RECMGR_ENGINE_TRANSACTION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/storage.h"

namespace korvo::recmgr {

// The bounds of one transaction: past the files BSTATUS_TRANSACTION_FILES,
// past the changes BSTATUS_TRANSACTION_FULL (documented in btrcall.h).
// The change bound keeps the file's log of one transaction finite;
// KORVO_RECMGR_TXN_CHANGES lowers it (for tests).
inline constexpr std::size_t kTransactionFiles = 32;
inline constexpr std::size_t kTransactionChanges = 100000;

struct Handle;

struct Transaction {
  bool active = false;
  bool concurrent = false;
  std::vector<std::shared_ptr<Storage>> files;  // in the order they joined
  std::vector<std::string> places;              // each file's PlaceIdentity
  std::vector<std::unique_ptr<RecordLocks>> fileHolds;  // exclusive: each file's, against locking reads
  std::size_t changes = 0;
  std::size_t maxChanges = kTransactionChanges;
};

// In a child of fork: no transaction is open; the parent's (of every
// client) is left to it, never ended from here.
void LeaveInheritedTransactions();

bool InTransaction();
bool InConcurrentTransaction();
// This process's exclusive transaction holds `file`: other processes'
// locking reads of it give BSTATUS_FILE_IN_USE.
bool HoldsFileAlone(const Storage &file);

int16_t BeginTransaction(bool concurrent);  // BSTATUS_BEGIN_TRANSACTION when one is open
int16_t EndTransaction();                   // BSTATUS_END_ABORT without one
int16_t AbortTransaction();                 // BSTATUS_END_ABORT without one

// Before a call on `file` inside the transaction: a change joins the file
// (and counts `changes` records against the bound), a read joins it when
// the transaction is exclusive. 0 outside a transaction.
int16_t JoinForChange(const Handle &h, std::size_t changes = 1);
int16_t JoinForRead(const Handle &h);
// Whether another client of this process holds the file at `place` in its
// transaction so that a write of the call's client, or with `alone` a hold
// of the whole file (an exclusive transaction's, a key added or dropped),
// would wait for it as for another process's.
bool HeldByOtherClient(const std::string &place, bool alone);
// After a change the transaction made: rows read ahead no longer hold.
void ChangedInTransaction();

// Raised whenever a transaction changes what its client reads without a
// commit (its own writes, an Abort): read-ahead runs taken under another
// value no longer hold, whatever the commit stamp says. One for the whole
// process: a client's change makes only the others read again.
uint64_t TransactionSerial();

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_ENGINE_TRANSACTION_H
