// Position blocks and what they hold: one Handle per open block, with its
// cursor, and the process-wide table that ties blocks to handles. A block
// belongs to the client that opened it; blocks of one client on one file
// share one storage, and each client has storages of its own. Everything
// here is used under the engine's lock.
#ifndef KORVO_RECMGR_ENGINE_HANDLES_H
#define KORVO_RECMGR_ENGINE_HANDLES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "readpath/read_ahead.h"
#include "engine/record_locks.h"
#include "backend/location.h"
#include "backend/storage.h"

namespace korvo::recmgr {

// Where a block stands. `path` is the key number of the key path; kPhysical
// after a Step operation, kNoPath before any positioning.
struct Cursor {
  static constexpr int kNoPath = -2;
  static constexpr int kPhysical = -1;
  enum class State { None, Current, Between };

  State state = State::None;  // Between: the current record was deleted
  int path = kNoPath;
  int64_t pos = 0;            // the record's position
  int64_t ver = 0;            // its version when this block read or wrote it
  std::string key;            // order-preserving key value on `path`
  int64_t dup = 0;            // its duplicate number on `path`
  uint64_t since = 0;         // the storage's Generation() when it was placed
};

struct Handle {
  std::shared_ptr<Storage> file;
  bool readOnly = false;
  bool ownerNamed = false;  // opened (or Set Owner) with the owner's name
  std::unique_ptr<OpenHold> hold;  // keeps exclusive opens and replacing apart
  const void *block = nullptr;
  uint64_t session = 0;   // of the client that opened it (clients.h): its alone
  std::string place;      // the file's PlaceIdentity
  uint64_t generation = 0;
  Cursor cursor;
  ReadAhead ahead;
  BlockLocks locks;  // closing the block drops them

  Handle() = default;
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
};

// The one lock every entry point takes; fork_guard.h holds it across a fork.
std::mutex &EngineLock();

// The handle the block names, or null when the block is not open (never
// opened, zero-filled, copied, closed, or garbage).
Handle *FindHandle(const void *block);

// Opens the file at `path` (resolved) on `block` with the given open mode,
// for the call's client.
// A block that is still open is closed first. A normal open of a file this
// process may not write gives BSTATUS_ACCESS_DENIED: only a read-only open
// reads it. A file with an owner needs `ownerName` (null: none given):
// without it, or with another name, BSTATUS_INVALID_OWNER, or in access
// mode 1 a read-only open.
int16_t OpenHandle(void *block, const std::string &path, int mode, const std::string *ownerName);

// The number of open blocks on `file` in this process.
std::size_t BlocksOn(const Storage *file);

// Frees the block's handle and clears its mark. 3 when not open.
int16_t CloseHandle(void *block);

// Closes every handle of the client of `session`.
void CloseHandlesOf(uint64_t session);
// Closes every handle of this process.
void CloseAllHandles();
// Whether the client of `session` has a block open.
bool HasHandles(uint64_t session);

// In a child of fork: every block starts closed, as after Reset, and
// nothing the parent opened is used or closed here.
void LeaveInheritedHandles();

// Calls `f` on every open handle of this process.
void ForEachHandle(const std::function<void(Handle &)> &f);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_ENGINE_HANDLES_H
