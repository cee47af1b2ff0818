// The operations on an open block, over the block's storage. Each takes
// the call's arguments, checks them before it touches anything, and returns
// a status. Called under the engine's lock.
#ifndef KORVO_RECMGR_ENGINE_ENGINE_H
#define KORVO_RECMGR_ENGINE_ENGINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/handles.h"

namespace korvo::recmgr {

struct Call {
  int op = 0;  // the operation, bias and key-only offset removed
  bool keyOnly = false;
  void *block = nullptr;
  void *data = nullptr;
  uint32_t *dataLength = nullptr;
  void *key = nullptr;
  uint8_t keyLength = 0;
  int keyNumber = 0;
  // A read's lock bias (BOP_LOCK_* / BOP_LOCK_BIAS, 1 to 4; 0 none). Its
  // last attempt gives up instead of waiting; the stamp, when the storage
  // gives one, was taken before the read. A pointer: every call builds a
  // Call, few need a stamp.
  int lock = 0;
  bool lastTry = false;
  const CommitStamp *stamp = nullptr;
};

int16_t Insert(Handle &h, const Call &c);
int16_t Update(Handle &h, const Call &c);
int16_t Delete(Handle &h, const Call &c);
int16_t Read(Handle &h, const Call &c);         // BOP_GET_EQUAL .. BOP_GET_LAST

// Get Next or Get Previous served from the rows the block read ahead,
// without asking the storage more than whether its stamp is current: only
// for the common call (no lock bias, outside a transaction, the block on
// the run's last row, buffers that fit) on a storage whose keys were read
// at the run's stamp, so that Refresh has nothing to do either. False,
// having changed nothing, for any other call: it then takes the full way.
bool ServeAhead(Handle &h, const Call &c, int16_t *status);
int16_t Step(Handle &h, const Call &c);         // BOP_STEP_*
int16_t GetPosition(Handle &h, const Call &c);
int16_t GetDirect(Handle &h, const Call &c);
// Get Direct's read once the call is checked: the record at `pos` made
// current on `path` (Cursor::kPhysical: physical order) and handed over.
int16_t ReadAt(Handle &h, const Call &c, int64_t pos, int path);
int16_t InsertExtended(Handle &h, const Call &c);  // insert_extended.cpp
// The bytes of Insert Extended's answer for `records` records.
std::size_t InsertExtendedAnswer(std::size_t records);
int16_t GetByPercentage(Handle &h, const Call &c);  // percentage.cpp
int16_t FindPercentage(Handle &h, const Call &c);
int16_t Stat(Handle &h, const Call &c);
int16_t SetOwner(Handle &h, const Call &c);    // owner.cpp
int16_t ClearOwner(Handle &h, const Call &c);
int16_t CreateIndex(Handle &h, const Call &c);  // index_ops.cpp
int16_t DropIndex(Handle &h, const Call &c);

// The block's key path was dropped, or dropped and made again, since the
// block was placed on it: Get Next and Previous then give
// BSTATUS_INVALID_POSITION.
bool PathGone(const Storage &f, const Cursor &cur);

// Inside an open write transaction: `record` is `length` bytes (what the
// file keeps of them: blank truncation). Assigns autoincrement values that are 0
// (writing them into `record`), numbers duplicates, and inserts the record.
// Leaves each key's order-preserving form and duplicate number in *keys and
// the new position in *pos. After BSTATUS_DUPLICATE_KEY, *clash is the key
// number whose value exists already (-1 when none can be named).
int16_t InsertRecord(Storage &f, uint8_t *record, std::size_t length, KeyColumns *keys, int64_t *pos, int *clash);

// The checks of Insert before anything is written: the block may write,
// and the key number and key buffer fit the file (a file without keys
// takes any key number). WriteChecks also checks the record's length.
int16_t WriteChecks(const Handle &h, const Call &c);
int16_t InsertPathChecks(const Storage &f, const Call &c);
// After an insert committed: the block stands on the new record at `pos`
// on the call's key path (physical order without keys), the key buffer
// holds its key value, a concurrent transaction holds it.
void PlaceInserted(Handle &h, const Call &c, const uint8_t *record, const KeyColumns &keys, int64_t pos);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_ENGINE_ENGINE_H
