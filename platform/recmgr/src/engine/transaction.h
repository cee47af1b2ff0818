// The process's transaction (Begin, End, Abort Transaction): which files
// joined it and how many changes it holds. Every Insert, Update and Delete
// of the process joins it while it is open; an exclusive transaction also
// takes each file it reads. Used under the engine's lock.
#ifndef KORVO_RECMGR_ENGINE_TRANSACTION_H
#define KORVO_RECMGR_ENGINE_TRANSACTION_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "storage/storage.h"

namespace korvo::recmgr {

// The bounds of one transaction: past the files BSTATUS_TRANSACTION_FILES,
// past the changes BSTATUS_TRANSACTION_FULL (documented in btrcall.h).
// The change bound keeps the file's log of one transaction finite;
// KORVO_RECMGR_TXN_CHANGES lowers it (for tests).
inline constexpr std::size_t kTransactionFiles = 32;
inline constexpr std::size_t kTransactionChanges = 100000;

// In a child of fork: no transaction is open; the parent's is left to it.
void LeaveInheritedTransaction();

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
int16_t JoinForChange(const std::shared_ptr<Storage> &file, std::size_t changes = 1);
int16_t JoinForRead(const std::shared_ptr<Storage> &file);
// After a change the transaction made: rows read ahead no longer hold.
void ChangedInTransaction();

// Raised whenever the transaction changes what this process reads without
// a commit (its own writes, an Abort): read-ahead runs taken under another
// value no longer hold, whatever the commit stamp says.
uint64_t TransactionSerial();

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_ENGINE_TRANSACTION_H
