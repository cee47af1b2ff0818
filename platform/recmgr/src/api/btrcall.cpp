// The entry point: decodes the operation code and hands the call to the
// operation, under the engine's lock.
#include <korvo/btrcall.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "api/call_trace.h"
#include "engine/clients.h"
#include "engine/engine.h"
#include "engine/extended.h"
#include "engine/handles.h"
#include "engine/names.h"
#include "engine/record_locks.h"
#include "engine/transaction.h"
#include "layout/bytes.h"
#include "layout/filespec.h"
#include "owner/owner_name.h"
#include "backend/failure_text.h"
#include "backend/location.h"
#include "backend/session.h"

namespace korvo::recmgr {
namespace {

constexpr uint16_t kVersion = 1;
constexpr uint16_t kRevision = 0;
constexpr char kPlatform = 'L';
constexpr int kMostRereads = 64;

bool IsRead(int op) { return op >= BOP_GET_EQUAL && op <= BOP_GET_LAST; }

int16_t Open(const Call &c) {
  if (c.block == nullptr) return BSTATUS_POSITION_BLOCK;
  switch (c.keyNumber) {
    case BOPEN_NORMAL: case BOPEN_ACCELERATED: case BOPEN_READ_ONLY:
    case BOPEN_VERIFY: case BOPEN_EXCLUSIVE:
      break;
    default:
      return BSTATUS_MODE_ERROR;
  }
  const std::string path = ResolveFileName(TextFromKeyBuffer(c.key, c.keyLength, true));
  if (path.empty()) return BSTATUS_INVALID_NAME;
  // The owner's name, when the file has one; a name too long is no name.
  std::string name;
  const bool named = c.dataLength != nullptr &&
                     owner::NameFromBuffer(c.data, *c.dataLength, &name) == owner::Given::Name;
  const int16_t st = OpenHandle(c.block, path, c.keyNumber, named ? &name : nullptr);
  owner::Wipe(name.data(), name.size());
  return st;
}

int16_t Create(const Call &c) {
  const std::string path = ResolveFileName(TextFromKeyBuffer(c.key, c.keyLength, true));
  if (path.empty()) return BSTATUS_INVALID_NAME;
  if (c.data == nullptr || c.dataLength == nullptr) return BSTATUS_DATA_BUFFER;
  FileSpec spec;
  if (const int16_t st = ParseFileSpec(static_cast<const uint8_t *>(c.data), *c.dataLength, &spec)) return st;
  return CreateStorage(path, spec, c.keyNumber != BCREATE_NEW_ONLY, {});
}

int16_t GetDirectory(const Call &c) {
  const std::string dir = CurrentDirectory();
  if (c.key == nullptr || dir.size() + 1 > c.keyLength) return BSTATUS_KEY_BUFFER;
  std::memcpy(c.key, dir.c_str(), dir.size() + 1);
  return BSTATUS_SUCCESS;
}

int16_t Version(const Call &c) {
  if (c.data == nullptr || c.dataLength == nullptr || *c.dataLength < 5) return BSTATUS_DATA_BUFFER;
  auto *p = static_cast<uint8_t *>(c.data);
  StoreLE16(p, kVersion);
  StoreLE16(p + 2, kRevision);
  p[4] = static_cast<uint8_t>(kPlatform);
  *c.dataLength = 5;
  return BSTATUS_SUCCESS;
}

bool IsChange(int op) { return op == BOP_INSERT || op == BOP_UPDATE || op == BOP_DELETE || op == BOP_INSERT_EXTENDED; }

// What a change counts against the transaction's bound: one a record.
std::size_t ChangesOf(const Call &c) {
  if (c.op != BOP_INSERT_EXTENDED || c.data == nullptr || c.dataLength == nullptr || *c.dataLength < 2) return 1;
  return std::max<std::size_t>(1, LoadLE16(static_cast<const uint8_t *>(c.data)));
}

// What the operation reads of the file, for an exclusive transaction to take.
bool ReadsFile(int op) {
  switch (op) {
    case BOP_STAT: case BOP_GET_DIRECT: case BOP_STEP_NEXT: case BOP_STEP_FIRST: case BOP_STEP_LAST:
    case BOP_STEP_PREVIOUS: case BOP_GET_BY_PERCENTAGE: case BOP_FIND_PERCENTAGE:
      return true;
    default:
      return IsRead(op);
  }
}

int16_t Change(Handle &h, const Call &c) {
  if (!h.readOnly) {
    if (const int16_t st = JoinForChange(h, ChangesOf(c))) return st;
  }
  int16_t st = BSTATUS_INVALID_OPERATION;
  switch (c.op) {
    case BOP_INSERT: st = Insert(h, c); break;
    case BOP_UPDATE: st = Update(h, c); break;
    case BOP_DELETE: st = Delete(h, c); break;
    case BOP_INSERT_EXTENDED: st = InsertExtended(h, c); break;
    default: break;
  }
  if (st == BSTATUS_SUCCESS) ChangedInTransaction();
  h.file->AfterWrite(st);
  return st;
}

// The reads a lock bias locks: the keyed reads (with their key-only
// forms), Get Direct and the Step operations.
bool Lockable(int op) {
  switch (op) {
    case BOP_GET_DIRECT: case BOP_STEP_NEXT: case BOP_STEP_FIRST: case BOP_STEP_LAST: case BOP_STEP_PREVIOUS:
      return true;
    default:
      return IsRead(op);
  }
}

int16_t Unchanging(Handle &h, const Call &c);

// A write (or an exclusive transaction's first read, or a key added or
// dropped) of a file that another client of this process holds in its
// transaction waits for it as for another process's: the busy time, with
// the engine's lock let go meanwhile so that the other client can end it
// (kWaitForFile), then BSTATUS_FILE_IN_USE. A file this client's
// transaction holds already is past waiting.
int16_t OtherClientsFirst(const Handle &h, const Call &c) {
  const bool exclusive = InTransaction() && !InConcurrentTransaction();
  bool alone = false;
  if (c.op == BOP_CREATE_INDEX || c.op == BOP_DROP_INDEX) {
    alone = true;
  } else if (IsChange(c.op)) {
    if (h.readOnly) return BSTATUS_SUCCESS;  // refused without a write
    alone = exclusive;
  } else if (!(exclusive && ReadsFile(c.op))) {
    return BSTATUS_SUCCESS;
  } else {
    alone = true;
  }
  if (h.file->held() || !h.file->writable() || !HeldByOtherClient(h.place, alone)) return BSTATUS_SUCCESS;
  return c.lastTry ? int16_t{BSTATUS_FILE_IN_USE} : kWaitForFile;
}

// Operations on an open block whose storage has the file's keys as they are.
int16_t OnOpenBlock(Handle *h, const Call &c) {
  if (IsChange(c.op)) return Change(*h, c);
  if (ReadsFile(c.op)) {
    if (const int16_t st = JoinForRead(*h)) return st;
  }
  if (c.lock != 0) {
    if (const int16_t st = CheckLockKind(*h, c)) return st;
    Call locking = c;
    CommitStamp stamp;
    if (h->file->TakeStamp(&stamp)) locking.stamp = &stamp;  // before anything is read
    return Unchanging(*h, locking);
  }
  return Unchanging(*h, c);
}

// Any operation on an open block but the changes.
int16_t Unchanging(Handle &h, const Call &c) {
  if (IsRead(c.op)) return Read(h, c);
  switch (c.op) {
    case BOP_UNLOCK: return UnlockRecords(h, c);
    case BOP_STAT: return Stat(h, c);
    case BOP_GET_POSITION: return GetPosition(h, c);
    case BOP_GET_DIRECT: return GetDirect(h, c);
    case BOP_STEP_NEXT: case BOP_STEP_FIRST: case BOP_STEP_LAST: case BOP_STEP_PREVIOUS:
      return Step(h, c);
    case BOP_GET_NEXT_EXTENDED: case BOP_GET_PREVIOUS_EXTENDED: case BOP_STEP_NEXT_EXTENDED:
    case BOP_STEP_PREVIOUS_EXTENDED:
      return ExtendedRead(h, c);
    case BOP_SET_OWNER: return SetOwner(h, c);
    case BOP_CLEAR_OWNER: return ClearOwner(h, c);
    case BOP_CREATE_INDEX: return CreateIndex(h, c);
    case BOP_DROP_INDEX: return DropIndex(h, c);
    case BOP_GET_BY_PERCENTAGE: return GetByPercentage(h, c);
    case BOP_FIND_PERCENTAGE: return FindPercentage(h, c);
    default: return BSTATUS_INVALID_OPERATION;
  }
}

// Another process may add or drop a key at any moment (Create and Drop
// Index): the call works on the keys as they are when it starts, and a call
// that met a change midway (a write found it under its lock, a statement
// made for the old columns failed) changed nothing and runs again.
int16_t OnBlock(const Call &c) {
  constexpr int kRuns = 4;
  for (int run = 1;; ++run) {
    Handle *h = FindHandle(c.block);
    if (h == nullptr || h->session != CallSession()) return BSTATUS_NO_OPEN;  // another client's is not this one's
    if (c.op == BOP_CLOSE) return CloseHandle(c.block);
    // Before Refresh: it serves only where Refresh would find nothing.
    if (int16_t served = 0; run == 1 && ServeAhead(*h, c, &served)) return served;
    if (const int16_t st = OtherClientsFirst(*h, c)) return st;
    bool changed = false;
    if (const int16_t st = h->file->Refresh(&changed)) return st;
    const int16_t st = OnOpenBlock(h, c);
    if (st == BSTATUS_SUCCESS) return st;
    const bool again = st == kKeysChanged || (h->file->Refresh(&changed) == BSTATUS_SUCCESS && changed);
    if (!again) return st;
    if (run == kRuns) return st == kKeysChanged ? int16_t{BSTATUS_FILE_IN_USE} : st;
  }
}

// Stop: every client's work ends, the process's own too.
void StopAll() {
  std::vector<Client *> all;
  ForEachClient([&](Client &client) { all.push_back(&client); });
  for (Client *client : all) {
    Enter(*client);
    AbortTransaction();
  }
  CloseAllHandles();
  for (Client *client : all) EndClient(*client);
}

int16_t Dispatch(const Call &c) {
  // What the last of these tells beyond its status is its own.
  if (c.op == BOP_OPEN || c.op == BOP_CREATE || c.op == BOP_SET_DIRECTORY) ForgetFailureText();
  switch (c.op) {
    case BOP_OPEN: return Open(c);
    case BOP_CREATE: return InTransaction() ? int16_t{BSTATUS_TRANSACTION_OPERATION} : Create(c);
    case BOP_SET_OWNER: case BOP_CLEAR_OWNER:
      return InTransaction() ? int16_t{BSTATUS_TRANSACTION_OPERATION} : OnBlock(c);
    case BOP_SET_DIRECTORY:
      return SetCurrentDirectory(TextFromKeyBuffer(c.key, c.keyLength, false));
    case BOP_GET_DIRECTORY: return GetDirectory(c);
    case BOP_VERSION: return Version(c);
    case BOP_RESET: {
      // The client's work ends here: its transaction leaves nothing.
      Client &client = CurrentClient();
      AbortTransaction();
      CloseHandlesOf(client.session);
      EndClient(client);
      return BSTATUS_SUCCESS;
    }
    case BOP_STOP:
      StopAll();
      return BSTATUS_SUCCESS;
    case BOP_BEGIN_TRANSACTION: return BeginTransaction(false);
    case BOP_BEGIN_TRANSACTION + BOP_CONCURRENT: return BeginTransaction(true);
    case BOP_END_TRANSACTION: return EndTransaction();
    case BOP_ABORT_TRANSACTION: return AbortTransaction();
    case BOP_CLOSE: case BOP_INSERT: case BOP_UPDATE: case BOP_DELETE: case BOP_STAT:
    case BOP_GET_POSITION: case BOP_GET_DIRECT: case BOP_STEP_NEXT: case BOP_STEP_FIRST: case BOP_UNLOCK:
    case BOP_STEP_LAST: case BOP_STEP_PREVIOUS: case BOP_GET_NEXT_EXTENDED: case BOP_GET_PREVIOUS_EXTENDED:
    case BOP_STEP_NEXT_EXTENDED: case BOP_STEP_PREVIOUS_EXTENDED: case BOP_INSERT_EXTENDED:
    case BOP_GET_BY_PERCENTAGE: case BOP_FIND_PERCENTAGE:
      return OnBlock(c);
    case BOP_CREATE_INDEX: case BOP_DROP_INDEX:
      return InTransaction() ? int16_t{BSTATUS_TRANSACTION_OPERATION} : OnBlock(c);
    default:
      return IsRead(c.op) ? OnBlock(c) : int16_t{BSTATUS_INVALID_OPERATION};
  }
}

// The call for the client `id` names (KORVO_CLIENT_ID_SIZE bytes), under
// the engine's lock. A client is made by its first call; when the process
// holds all it may, another's call gives BSTATUS_HANDLE_FULL, but for Reset
// (a client there is not has nothing to end) and Stop.
int16_t DispatchFor(const uint8_t *id, const Call &c) {
  Client *client = FindClient(id);
  bool made = false;
  if (client == nullptr) {
    if (c.op == BOP_RESET) return BSTATUS_SUCCESS;
    if (c.op == BOP_STOP) {
      client = &ProcessClient();
    } else if ((client = NewClient(id)) == nullptr) {
      return BSTATUS_HANDLE_FULL;
    } else {
      made = true;
    }
  }
  const uint64_t session = client->session;
  Enter(*client);
  const int16_t st = Dispatch(c);
  // A client that holds nothing after its first call (an Open that failed,
  // a Version) is no client yet: it takes no place in the table.
  if (made) {
    Client *still = FindClient(id);
    if (still != nullptr && still->session == session && !still->txn.active && !HasHandles(session))
      EndClient(*still);
  }
  return st;
}

int16_t Perform(uint16_t operation, void *posBlock, void *dataBuffer, uint32_t *dataLength, void *keyBuffer,
                uint8_t keyLength, int8_t keyNumber, const uint8_t *clientId) {
  Call c;
  const int bias = operation / 100;
  int op = operation % 100;
  if (operation == BOP_BEGIN_TRANSACTION + BOP_CONCURRENT) {
    op = operation;
  } else if (bias > 4) {
    return BSTATUS_INVALID_OPERATION;
  }
  if (op >= BOP_KEY_ONLY + BOP_GET_EQUAL && op <= BOP_KEY_ONLY + BOP_GET_LAST) {
    op -= BOP_KEY_ONLY;
    c.keyOnly = true;
  }
  c.op = op;
  c.lock = Lockable(op) ? bias : 0;  // on other operations a bias changes nothing
  c.block = posBlock;
  c.data = dataBuffer;
  c.dataLength = dataLength;
  c.key = keyBuffer;
  c.keyLength = keyLength;
  c.keyNumber = keyNumber;
  try {
    // A locking read that meets a lock is made again until the lock is
    // free or the wait is up, with the engine's lock released meanwhile, so
    // that the holder (another block of this process too) can go on.
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline{};
    auto pause = std::chrono::milliseconds(1);
    for (int rereads = 0, attempt = 0;; ++attempt) {
      int16_t st = 0;
      {
        // The client is found again at every attempt: another thread may
        // have ended it (Reset, Stop) while this one waited.
        std::lock_guard<std::mutex> lock(EngineLock());
        if (clientId == nullptr) {
          Enter(ProcessClient());
          st = Dispatch(c);
        } else {
          st = DispatchFor(clientId, c);
        }
      }
      if (st == kReadAgain) {
        if (++rereads < kMostRereads) continue;
        return BSTATUS_RECORD_IN_USE;  // changed at every attempt: it is plainly in use
      }
      if (st != kWaitForLock && st != kWaitForFile) return st;
      const auto now = Clock::now();
      if (attempt == 0) deadline = now + std::chrono::milliseconds(st == kWaitForLock ? LockWaitMs() : BusyTimeoutMs());
      if (now >= deadline) {
        c.lastTry = true;
        continue;
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  } catch (const std::exception &) {
    return BSTATUS_IO_ERROR;  // out of memory, mostly: nothing was committed
  } catch (...) {
    return BSTATUS_IO_ERROR;
  }
}

// Out of the way of the untraced call, which is most of them.
[[gnu::noinline, gnu::cold]] int16_t PerformTraced(TraceSink &trace, uint16_t operation, void *posBlock,
                                                   void *dataBuffer, uint32_t *dataLength, void *keyBuffer,
                                                   uint8_t keyLength, int8_t keyNumber, const uint8_t *clientId) {
  TracedCall traced(trace,
                    {operation, posBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber, clientId});
  const int16_t st = Perform(operation, posBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber, clientId);
  try {
    traced.Finish(st);
  } catch (...) {
    // A line that could not be made (out of memory) is a line lost, not a call.
  }
  return st;
}

}  // namespace
}  // namespace korvo::recmgr

extern "C" int16_t BTRCALL(uint16_t operation, void *posBlock, void *dataBuffer, uint32_t *dataLength,
                           void *keyBuffer, uint8_t keyLength, int8_t keyNumber) {
  using namespace korvo::recmgr;
  if (TraceSink *trace = ActiveTrace(); trace != nullptr) [[unlikely]]
    return PerformTraced(*trace, operation, posBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber,
                         nullptr);
  return Perform(operation, posBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber, nullptr);
}

extern "C" int16_t BTRCALLID(uint16_t operation, void *posBlock, void *dataBuffer, uint32_t *dataLength,
                             void *keyBuffer, uint8_t keyLength, int8_t keyNumber, const uint8_t *clientId) {
  using namespace korvo::recmgr;
  if (TraceSink *trace = ActiveTrace(); trace != nullptr) [[unlikely]]
    return PerformTraced(*trace, operation, posBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber,
                         clientId);
  return Perform(operation, posBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber, clientId);
}
