// One of the processes the transaction kill test runs at once and kills.
// Transaction k of worker w changes every file the same way (txn_books.h):
// its row W<w> takes k, records of k are inserted, those of k - 2 deleted.
// After End returned BSTATUS_SUCCESS, k is appended to the worker's own log
// and the log synced before "A k" is said: the log is the oracle. A worker
// with a kill point SIGKILLs itself when the record manager reports that
// step for the nth time.
//   txn_worker ID SEED LOG KILL_STEP KILL_NTH OWNER FILE... (the last file opened with OWNER's name)
#include <fcntl.h>
#include <korvo/btrcall.h>
#include <korvo/recmgr_tools.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support.h"
#include "txn_books.h"
#include "writer_lines.h"

using namespace korvo::test;

namespace {

std::string killStep;
int killNth = 0;

void OnStep(const char *step) {
  if (killStep == step && --killNth == 0) raise(SIGKILL);
}

int16_t Txn(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

// A status that takes the transaction back and tries it again: another
// process holds what it needs.
bool Contended(int16_t st) { return st == BSTATUS_FILE_IN_USE || st == BSTATUS_RECORD_IN_USE; }

// Transaction k on one file; 0 or the first status that was not.
int16_t Change(Btr &f, int worker, int64_t k, int count) {
  const txnbooks::Key row = txnbooks::RowKey(worker);
  int16_t st = f.Seek(BOP_GET_EQUAL, {row.begin(), row.end()});
  if (st == BSTATUS_SUCCESS) {
    st = f.Update(txnbooks::Record(row, k, count));
  } else if (st == BSTATUS_KEY_NOT_FOUND) {
    st = f.Insert(txnbooks::Record(row, k, count));
  }
  for (int i = 0; st == BSTATUS_SUCCESS && i < count; ++i)
    st = f.Insert(txnbooks::Record(txnbooks::TxnKey(worker, k, i), k, count));
  // Those of k - 2: as many as that transaction inserted, read from them.
  for (int i = 0; st == BSTATUS_SUCCESS; ++i) {
    const txnbooks::Key old = txnbooks::TxnKey(worker, k - 2, i);
    st = f.Seek(BOP_GET_EQUAL, {old.begin(), old.end()});
    if (st == BSTATUS_KEY_NOT_FOUND) return BSTATUS_SUCCESS;
    if (st == BSTATUS_SUCCESS) st = f.Op(BOP_DELETE);
  }
  return st;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 8) return 2;
  const int worker = std::atoi(argv[1]);
  setenv("PGAPPNAME", txnbooks::SessionName(getppid(), worker).c_str(), 1);
  std::mt19937 rng(static_cast<uint32_t>(std::stoul(argv[2])));
  const int log = open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) return 2;
  killStep = argv[4];
  killNth = std::atoi(argv[5]);
  if (killNth > 0) korvo::recmgr::SetCommitStepHook(OnStep);

  std::vector<std::unique_ptr<Btr>> files;
  int64_t k = 0;
  const std::string owner = argv[6];
  for (int i = 7; i < argc; ++i) {
    auto f = std::make_unique<Btr>(txnbooks::kLength);
    int16_t st = i + 1 < argc ? f->Open(argv[i]) : f->OpenNamed(argv[i], owner);
    if (st != BSTATUS_SUCCESS) Fail("open", st);
    // Where the last life stopped: its last transaction may have committed
    // without being logged.
    const txnbooks::Key row = txnbooks::RowKey(worker);
    while (Contended(st = f->Seek(BOP_GET_EQUAL, {row.begin(), row.end()}))) {
    }
    if (st == BSTATUS_SUCCESS) {
      k = std::max(k, txnbooks::TxnOf(f->record));
    } else if (st != BSTATUS_KEY_NOT_FOUND) {
      Fail("row", st);
    }
    files.push_back(std::move(f));
  }
  // A transaction in flight when the last life ended that committed: the
  // test has seen it whole, and the log goes on from it.
  const std::string found = std::to_string(k) + "\n";
  if (k > 0 && (write(log, found.data(), found.size()) != static_cast<ssize_t>(found.size()) || fsync(log) != 0))
    _exit(4);
  Say("R");
  for (;;) {
    ++k;
    for (;;) {
      const uint16_t begin = rng() % 2 == 0 ? BOP_BEGIN_TRANSACTION : BOP_BEGIN_TRANSACTION + BOP_CONCURRENT;
      if (const int16_t st = Txn(begin)) Fail("begin", st);
      const int count = 1 + static_cast<int>(rng() % 5);
      int16_t st = BSTATUS_SUCCESS;
      for (std::size_t i = 0; st == BSTATUS_SUCCESS && i < files.size(); ++i) st = Change(*files[i], worker, k, count);
      if (st != BSTATUS_SUCCESS) {
        if (!Contended(st)) Fail("change", st);
        if (const int16_t ab = Txn(BOP_ABORT_TRANSACTION)) Fail("abort", ab);
        continue;
      }
      st = Txn(BOP_END_TRANSACTION);
      if (st == BSTATUS_SUCCESS) break;
      if (!Contended(st)) Fail("end", st);  // a failed End is over: all of it went back
    }
    const std::string line = std::to_string(k) + "\n";
    if (write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || fsync(log) != 0) _exit(4);
    Say("A " + std::to_string(k));
  }
}
