// Entry points for maintenance tools: bulk loading in one transaction, a
// new file made with its records in one step, the tools' own data, and the
// file check.
#include <korvo/recmgr_tools.h>

#include <mutex>

#include "engine/clients.h"
#include "engine/engine.h"
#include "layout/filespec.h"
#include "engine/handles.h"
#include "engine/names.h"
#include "engine/transaction.h"
#include "owner/owner_name.h"
#include "backend/failure_text.h"
#include "backend/location.h"

namespace korvo::recmgr {
namespace {

// Runs a tool call under the engine's lock and turns an exception into BSTATUS_IO_ERROR. The lock
// is a plain std::mutex, so `fn` must not call anything that takes it again, such as BTRCALL or
// another entry point here. What `fn` holds, an open WriteTxn included, is destroyed while the
// lock is still held.
template <typename Fn>
int16_t Guarded(Fn &&fn) {
  try {
    std::lock_guard<std::mutex> lock(EngineLock());
    Enter(ProcessClient());  // the tools work for the process's own identity
    ForgetFailureText();
    return fn();
  } catch (...) {
    return BSTATUS_IO_ERROR;
  }
}

// Begins a write on keys as they are: another process may have added or
// dropped one since the last call (the storage then reads them again).
int16_t BeginOnCurrentKeys(WriteTxn *txn) {
  // Starting at kKeysChanged makes the loop run at least once; any other status, success or
  // failure, ends it. After four tries the internal status is exchanged for BSTATUS_FILE_IN_USE,
  // so that it never reaches the tool.
  int16_t st = kKeysChanged;
  for (int run = 0; run < 4 && st == kKeysChanged; ++run) st = txn->Begin();
  return st == kKeysChanged ? int16_t{BSTATUS_FILE_IN_USE} : st;
}

// BulkInsert and BulkInsertSized: record i is lengths[i] bytes, or its
// file's record length when lengths is null.
int16_t Load(void *posBlock, uint8_t *records, const uint32_t *lengths, std::size_t count, std::size_t *failedIndex,
             void (*progress)(std::size_t, void *), void *ctx, int *failedKey) {
  // Stays -1 unless InsertRecord itself fails, so a caller can tell a clash on a key from the
  // other failures.
  if (failedKey != nullptr) *failedKey = -1;
  Handle *h = FindHandle(posBlock);
  if (h == nullptr) return BSTATUS_NO_OPEN;
  if (h->readOnly) return BSTATUS_ACCESS_DENIED;
  if (records == nullptr && count != 0) return BSTATUS_DATA_BUFFER;
  bool changed = false;
  if (const int16_t st = h->file->Refresh(&changed)) return st;
  Storage &f = *h->file;
  const FileSpec &spec = f.spec();
  // Every length is checked before the transaction begins: lengths 100, 100, 90 for fixed records
  // of 100 bytes give failedIndex 2 with nothing written. Null lengths skip the loop.
  for (std::size_t i = 0; lengths != nullptr && i < count; ++i) {
    if (spec.variable ? !spec.Fits(lengths[i]) : lengths[i] != spec.recordLength) {
      if (failedIndex != nullptr) *failedIndex = i;
      return BSTATUS_DATA_BUFFER;
    }
  }
  // The block loses its place from here on, even if the load then fails; a call refused above
  // keeps it.
  h->cursor = Cursor{};
  // Declared before the transaction and so destroyed after it: a rollback still runs inside the
  // load scope.
  LoadScope loading(f);
  WriteTxn txn(f);
  if (const int16_t st = BeginOnCurrentKeys(&txn)) {
    if (failedIndex != nullptr) *failedIndex = 0;
    return st;
  }
  KeyColumns keys;
  uint8_t *at = records;
  for (std::size_t i = 0; i < count; ++i) {
    // Records lie end to end without padding: lengths 10, 20, 5 put them at offsets 0, 10 and 30.
    const std::size_t len = lengths != nullptr ? lengths[i] : spec.recordLength;
    int64_t pos = 0;
    int clash = -1;
    // Returning without Commit rolls back the whole load, the records before `i` included; Insert
    // Extended, by contrast, keeps the earlier ones after a duplicate.
    if (const int16_t st = InsertRecord(f, at, len, &keys, &pos, &clash)) {
      if (failedIndex != nullptr) *failedIndex = i;
      if (failedKey != nullptr) *failedKey = clash;
      return st;
    }
    at += len;
    // Called with the engine's lock held and before the commit, so the callback must not call the
    // engine, and the records it counts can still be rolled back. A load of 20000 reports 8192 and
    // 16384 here, and 20000 after the commit.
    if (progress != nullptr && (i + 1) % 8192 == 0) progress(i + 1, ctx);
  }
  if (const int16_t st = txn.Commit()) {
    // No single record is to blame for a failed commit, so the index is one past the last.
    if (failedIndex != nullptr) *failedIndex = count;
    return st;
  }
  if (progress != nullptr) progress(count, ctx);
  return BSTATUS_SUCCESS;
}

}  // namespace

int16_t BulkInsert(void *posBlock, uint8_t *records, std::size_t count, std::size_t *failedIndex,
                   void (*progress)(std::size_t, void *), void *ctx, int *failedKey) {
  return Guarded([&] { return Load(posBlock, records, nullptr, count, failedIndex, progress, ctx, failedKey); });
}

int16_t BulkInsertSized(void *posBlock, uint8_t *records, const uint32_t *lengths, std::size_t count,
                        std::size_t *failedIndex, void (*progress)(std::size_t, void *), void *ctx, int *failedKey) {
  return Guarded([&]() -> int16_t {
    // Load would take null lengths to mean the file's record length, so they are refused here
    // unless there is nothing to load.
    if (lengths == nullptr && count != 0) return BSTATUS_DATA_BUFFER;
    return Load(posBlock, records, lengths, count, failedIndex, progress, ctx, failedKey);
  });
}

int16_t SetToolData(void *posBlock, const std::string &name, const std::string &value) {
  return Guarded([&]() -> int16_t {
    Handle *h = FindHandle(posBlock);
    if (h == nullptr) return BSTATUS_NO_OPEN;
    if (h->readOnly) return BSTATUS_ACCESS_DENIED;
    WriteTxn txn(*h->file);
    if (const int16_t st = BeginOnCurrentKeys(&txn)) return st;
    if (const int16_t st = h->file->SetTool(name, value)) return st;
    return txn.Commit();
  });
}

int16_t GetToolData(void *posBlock, const std::string &name, std::string *value) {
  return Guarded([&]() -> int16_t {
    // Cleared before the block is looked up, so a failure does not leave the caller's old text
    // looking like an answer. `value` must not be null.
    value->clear();
    Handle *h = FindHandle(posBlock);
    if (h == nullptr) return BSTATUS_NO_OPEN;
    return h->file->GetTool(name, value);
  });
}

int16_t CreateWithToolData(const std::string &path, const uint8_t *spec, std::size_t specLength, bool replace,
                           const std::vector<std::pair<std::string, std::string>> &toolData) {
  return Guarded([&]() -> int16_t {
    const std::string resolved = ResolveFileName(path);
    if (resolved.empty()) return BSTATUS_INVALID_NAME;
    FileSpec parsed;
    // The spec is parsed before CreateStorage is called, so a bad one is refused before `replace`
    // can touch an existing file.
    if (const int16_t st = ParseFileSpec(spec, specLength, &parsed)) return st;
    return CreateStorage(resolved, parsed, replace, toolData);
  });
}

namespace {

// CreateWithRecords, with the new file's owner when `owner` is not null.
int16_t CreateFilled(const std::string &path, const uint8_t *spec, std::size_t specLength, bool replace,
                     const ToolValues &toolData, const RecordFeed &feed, std::size_t *failedIndex, int *failedKey,
                     const NewOwner *owner) {
  // Counts the records inserted, which is also the index of the one in hand: if the third fails,
  // it is 2. It lives outside the try so that the catch can report it.
  std::size_t fed = 0;
  if (failedIndex != nullptr) *failedIndex = 0;
  if (failedKey != nullptr) *failedKey = -1;
  try {
    // Not Guarded, because the lock has to be let go around each call of the feed.
    std::unique_lock<std::mutex> lock(EngineLock());
    Enter(ProcessClient());
    if (InTransaction()) return BSTATUS_TRANSACTION_OPERATION;
    const std::string resolved = ResolveFileName(path);
    if (resolved.empty()) return BSTATUS_INVALID_NAME;
    FileSpec parsed;
    if (const int16_t st = ParseFileSpec(spec, specLength, &parsed)) return st;
    std::vector<uint8_t> record;
    KeyColumns keys;
    // The new file failing to be written is Create's failure, not damage
    // of a file there was.
    const auto written = [](int16_t st) { return st == BSTATUS_IO_ERROR ? int16_t{BSTATUS_CREATE_IO} : st; };
    const int16_t st = CreateStorage(resolved, parsed, replace, toolData, [&](Storage &f) -> int16_t {
      LoadScope loading(f);
      WriteTxn txn(f);
      // A plain Begin is enough: no other process can have changed the keys of a file still being
      // built.
      if (const int16_t begun = txn.Begin()) return written(begun);
      for (;; ++fed) {
        const uint8_t *next = nullptr;
        uint32_t length = 0;
        // The feed reads its records through BTRCALL, which takes the lock;
        // nothing else can reach the file being built meanwhile.
        int16_t given = BSTATUS_IO_ERROR;
        lock.unlock();
        // A throw leaves `given` at BSTATUS_IO_ERROR, so it ends the load below just as a failing
        // feed does.
        try {
          given = feed(&next, &length);
        } catch (...) {
          // Back under the lock before anything of the file is undone.
        }
        lock.lock();
        Enter(ProcessClient());  // the feed's calls, or another thread's, entered theirs
        // Passed on as it is, not through `written`: an I/O error of the feed's is not one of the
        // new file.
        if (given != BSTATUS_SUCCESS) return given;
        // Success with a null record ends the feed; if that comes first, an empty file is
        // committed.
        if (next == nullptr) break;
        // Checked one by one, since the lengths are not known before the feed gives them.
        if (!parsed.variable ? length != parsed.recordLength : !parsed.Fits(length)) return BSTATUS_DATA_BUFFER;
        record.assign(next, next + length);
        int64_t pos = 0;
        int clash = -1;
        if (const int16_t inserted = InsertRecord(f, record.data(), record.size(), &keys, &pos, &clash)) {
          if (failedKey != nullptr) *failedKey = clash;
          return written(inserted);
        }
      }
      return written(txn.Commit());
    }, owner);
    // After a failed commit this is the number of records fed; on success the index stays 0.
    if (st != BSTATUS_SUCCESS && failedIndex != nullptr) *failedIndex = fed;
    return st;
  } catch (...) {
    if (failedIndex != nullptr) *failedIndex = fed;
    return BSTATUS_IO_ERROR;
  }
}

}  // namespace

int16_t CreateWithRecords(const std::string &path, const uint8_t *spec, std::size_t specLength, bool replace,
                          const std::vector<std::pair<std::string, std::string>> &toolData, const RecordFeed &feed,
                          std::size_t *failedIndex, int *failedKey) {
  return CreateFilled(path, spec, specLength, replace, toolData, feed, failedIndex, failedKey, nullptr);
}

int16_t CreateOwnedWithRecords(const std::string &path, const uint8_t *spec, std::size_t specLength, bool replace,
                               const std::vector<std::pair<std::string, std::string>> &toolData,
                               const std::string &ownerName, int ownerMode, const RecordFeed &feed,
                               std::size_t *failedIndex, int *failedKey) {
  // Set here as well, because a refused owner returns before CreateFilled can set them.
  if (failedIndex != nullptr) *failedIndex = 0;
  if (failedKey != nullptr) *failedKey = -1;
  // The name and the mode as Set Owner takes them.
  NewOwner owner;
  owner.mode = ownerMode;
  if (owner::NameFromBuffer(ownerName.data(), ownerName.size(), &owner.name) != owner::Given::Name ||
      ownerMode < 0 || ownerMode > owner::kMostMode)
    return BSTATUS_INVALID_OWNER;
  const int16_t st = CreateFilled(path, spec, specLength, replace, toolData, feed, failedIndex, failedKey, &owner);
  // CreateFilled turns exceptions into a status, so the name is wiped however the creation ended.
  owner::Wipe(owner.name.data(), owner.name.size());
  return st;
}

int16_t CheckOwnerName(void *posBlock, const std::string &ownerName) {
  return Guarded([&]() -> int16_t {
    Handle *h = FindHandle(posBlock);
    if (h == nullptr) return BSTATUS_NO_OPEN;
    std::string name;
    const bool named = owner::NameFromBuffer(ownerName.data(), ownerName.size(), &name) == owner::Given::Name;
    // A name that cannot be used and one that does not match get the same answer.
    const bool right = named && h->file->OwnerNameIs(name);
    owner::Wipe(name.data(), name.size());
    return right ? int16_t{BSTATUS_SUCCESS} : int16_t{BSTATUS_INVALID_OWNER};
  });
}

int16_t CheckFile(const std::string &path, std::vector<std::string> *problems, CheckProgress progress, void *ctx) {
  // The path goes on as given, without ResolveFileName, unlike in the Create calls.
  return Guarded([&]() -> int16_t { return CheckStorage(path, nullptr, problems, {progress, ctx}); });
}

int16_t CheckFile(const std::string &path, const std::string &ownerName, std::vector<std::string> *problems,
                  CheckProgress progress, void *ctx) {
  return Guarded([&]() -> int16_t {
    // The name as Open takes it from its data buffer.
    std::string name;
    const bool named = owner::NameFromBuffer(ownerName.data(), ownerName.size(), &name) == owner::Given::Name;
    // An unusable name is not refused here: the check runs as if none had been given.
    const int16_t st = CheckStorage(path, named ? &name : nullptr, problems, {progress, ctx});
    owner::Wipe(name.data(), name.size());
    return st;
  });
}

int16_t GetOwnerMode(void *posBlock, int *mode) {
  return Guarded([&]() -> int16_t {
    Handle *h = FindHandle(posBlock);
    if (h == nullptr) return BSTATUS_NO_OPEN;
    // With a null `mode` the call only tells whether the block is open.
    if (mode != nullptr) *mode = h->file->ownerMode();
    return BSTATUS_SUCCESS;
  });
}

int16_t GetLayout(void *posBlock, std::string *spec) {
  return Guarded([&]() -> int16_t {
    Handle *h = FindHandle(posBlock);
    if (h == nullptr) return BSTATUS_NO_OPEN;
    // Copied out under the lock, so the caller's text does not depend on the file staying open.
    if (spec != nullptr) *spec = h->file->spec().raw;
    return BSTATUS_SUCCESS;
  });
}

// The text is the calling thread's own: no lock, so that another thread's
// long call does not hold up the answer.
std::string LastFailureText() { return FailureText(); }

}  // namespace korvo::recmgr
