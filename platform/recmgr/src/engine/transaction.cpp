#include "engine/transaction.h"

#include <korvo/btrcall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/clients.h"
#include "engine/handles.h"
#include "engine/record_locks.h"
#include "backend/location.h"
#include "backend/session.h"

namespace korvo::recmgr {
namespace {

std::size_t ChangeBound() {
  const char *env = std::getenv("KORVO_RECMGR_TXN_CHANGES");
  const long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 && static_cast<std::size_t>(n) < kTransactionChanges ? static_cast<std::size_t>(n)
                                                                     : kTransactionChanges;
}

Transaction &Txn() { return CurrentClient().txn; }

uint64_t serial = 0;  // TransactionSerial's, under the engine's lock

int16_t Join(const Handle &h) {
  const std::shared_ptr<Storage> &file = h.file;
  Transaction &t = Txn();
  if (file->held()) return BSTATUS_SUCCESS;
  if (t.files.size() >= kTransactionFiles) return BSTATUS_TRANSACTION_FILES;
  if (const int16_t st = t.concurrent ? file->HoldRows() : file->Hold()) return st;
  t.files.push_back(file);
  t.places.push_back(h.place);
  std::unique_ptr<RecordLocks> hold;
  if (t.concurrent || file->NewLocks(&hold) != BSTATUS_SUCCESS) return BSTATUS_SUCCESS;  // no locks kept there
  // Only an exclusive transaction takes this hold, and it holds the file's
  // writes too, which Hold just took: the one before frees it right after
  // its commit, which Hold waited for. A moment, then.
  int16_t st = hold->HoldFile();
  for (int i = 0; st == BSTATUS_FILE_IN_USE && i < 1000; ++i) {
    usleep(1000);
    st = hold->HoldFile();
  }
  if (st != BSTATUS_SUCCESS) {
    file->AbortHeld();  // nothing of it changed yet
    t.files.pop_back();
    t.places.pop_back();
    return st;
  }
  t.fileHolds.push_back(std::move(hold));
  return BSTATUS_SUCCESS;
}

// After Abort every block on a file of the transaction still stands where
// it stood, on the record as it is again: its version and key form as
// before the transaction, or between records when the record was new.
void ReanchorBlocks(const std::vector<std::shared_ptr<Storage>> &files) {
  ForEachHandle([&](Handle &h) {
    if (h.session != CallSession() || std::find(files.begin(), files.end(), h.file) == files.end()) return;
    Cursor &cur = h.cursor;
    if (cur.state == Cursor::State::None) return;
    int64_t ver = 0;
    KeyColumns keys;
    if (h.file->KeysAt(cur.pos, &ver, &keys) != BSTATUS_SUCCESS) {
      cur.state = Cursor::State::Between;
      return;
    }
    cur.state = Cursor::State::Current;
    cur.ver = ver;
    if (cur.path >= 0 && static_cast<std::size_t>(cur.path) < keys.forms.size() &&
        !keys.forms[static_cast<std::size_t>(cur.path)].empty()) {  // left out: where it stood
      cur.key = keys.forms[static_cast<std::size_t>(cur.path)];
      cur.dup = keys.dups[static_cast<std::size_t>(cur.path)];
    }
  });
}

void Finish() {
  Transaction &t = Txn();
  t.active = false;
  t.files.clear();
  t.places.clear();
  t.fileHolds.clear();
  t.changes = 0;
  ++serial;
  ReleaseTransactionLocks();
}

}  // namespace

void LeaveInheritedTransactions() {
  // Their files' write transactions and holds are the parent's: never
  // ended from here (see LeaveInheritedHandles). LeaveInheritedClients
  // then leaves the transactions themselves as they are.
  ForEachClient([](Client &c) {
    for (auto &hold : c.txn.fileHolds) hold->LeaveInherited();
  });
}

bool InTransaction() { return Txn().active; }

bool InConcurrentTransaction() { return Txn().active && Txn().concurrent; }

bool HoldsFileAlone(const Storage &file) {
  const Transaction &t = Txn();
  if (!t.active || t.concurrent) return false;
  return std::any_of(t.files.begin(), t.files.end(), [&](const auto &f) { return f.get() == &file; });
}

uint64_t TransactionSerial() { return serial; }

int16_t BeginTransaction(bool concurrent) {
  Transaction &t = Txn();
  if (t.active) return BSTATUS_BEGIN_TRANSACTION;
  t.active = true;
  t.concurrent = concurrent;
  t.files.clear();
  t.places.clear();
  t.changes = 0;
  t.maxChanges = ChangeBound();
  return BSTATUS_SUCCESS;
}

int16_t EndTransaction() {
  Transaction &t = Txn();
  if (!t.active) return BSTATUS_END_ABORT;
  int16_t status = BSTATUS_SUCCESS;
  if (t.files.size() == 1) {
    status = t.files.front()->CommitHeld();
  } else if (t.files.size() > 1) {
    std::vector<Storage *> files;
    for (const auto &f : t.files) files.push_back(f.get());
    status = CommitTogether(files);
  }
  const auto files = t.files;
  Finish();
  if (status != BSTATUS_SUCCESS) ReanchorBlocks(files);
  for (const auto &f : files) f->AfterWrite(status);
  return status;
}

int16_t AbortTransaction() {
  Transaction &t = Txn();
  if (!t.active) return BSTATUS_END_ABORT;
  for (const auto &f : t.files) f->AbortHeld();
  const auto files = t.files;
  Finish();
  ReanchorBlocks(files);
  for (const auto &f : files) f->AfterWrite(BSTATUS_SUCCESS);
  return BSTATUS_SUCCESS;
}

int16_t JoinForChange(const Handle &h, std::size_t changes) {
  Transaction &t = Txn();
  if (!t.active || !h.file->writable()) return BSTATUS_SUCCESS;  // a read-only file answers the change itself
  if (changes > t.maxChanges - t.changes) return BSTATUS_TRANSACTION_FULL;
  if (const int16_t st = Join(h)) return st;
  t.changes += changes;
  return BSTATUS_SUCCESS;
}

int16_t JoinForRead(const Handle &h) {
  Transaction &t = Txn();
  if (!t.active || t.concurrent || !h.file->writable()) return BSTATUS_SUCCESS;
  return Join(h);
}

bool HeldByOtherClient(const std::string &place, bool alone) {
  const Client &self = CurrentClient();
  bool held = false;
  ForEachClient([&](Client &c) {
    const Transaction &t = c.txn;
    if (held || &c == &self || !t.active) return;
    for (std::size_t i = 0; i < t.files.size() && !held; ++i)
      held = t.places[i] == place && (alone || !t.concurrent || t.files[i]->RowsHoldFile());
  });
  return held;
}

void ChangedInTransaction() {
  if (Txn().active) ++serial;
}

}  // namespace korvo::recmgr
