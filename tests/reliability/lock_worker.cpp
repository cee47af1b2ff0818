/*
 * Bodies of worker processes that lock, change or read shared account files while other processes
 * do the same. A worker opens its own Btr handles, turns a nonzero status it does not expect into
 * an "E" line and a return of 1, and otherwise reports through `say`. Positioned reads leave the
 * record in `record`, and the updates rebuild it from there. The workers are kept in step from
 * outside, by files whose existence is polled, by signals and by the lines they say.
 */
#include "lock_worker.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>

#include "fault_vfs.h"
#include "support.h"
#include "transfer.h"
#include "values.h"

namespace korvo::test {
namespace {

// Begin, End and Abort get no position block, so one call covers the work on both files of a
// transfer.
int16_t Txn(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

// pause() returns after a handled signal, hence the loop. Since this never returns, the callers'
// handles are never destroyed and keep what they hold until the process dies.
[[noreturn]] void HoldOn() {
  for (;;) pause();
}

// Statuses that mean another process was in the way. The transaction is over by then, so the
// caller can run it again from Begin.
bool Retried(int16_t st) {
  return st == BSTATUS_RECORD_IN_USE || st == BSTATUS_FILE_IN_USE || st == BSTATUS_CONFLICT;
}

// Adds 1 to the amount of `id`, read with a waiting single lock.
int16_t AddOne(Btr &f, uint32_t id) {
  // The Get Equal does two jobs: it loads the amount and makes the record current, which the
  // Update then relies on.
  if (const int16_t st = f.Seek(BOP_GET_EQUAL + BOP_LOCK_SINGLE_WAIT, Int(id, 4))) return st;
  return f.Update(transfer::Record(id, transfer::Amount(f.record) + 1));
}

// Changes account `id` in a, then in b, then record 0 in a and in b. The first failure returns
// with the earlier updates still pending, so the caller must abort.
int16_t Transfer(Btr &a, Btr &b, uint32_t id) {
  for (Btr *f : {&a, &b}) {
    if (const int16_t st = AddOne(*f, id)) return st;
  }
  for (Btr *f : {&a, &b}) {
    if (const int16_t st = AddOne(*f, 0)) return st;
  }
  return BSTATUS_SUCCESS;
}

// Record 0 and the sum of the accounts of one file.
int16_t Totals(Btr &f, int64_t *count, int64_t *sum) {
  *count = -1;
  *sum = 0;
  // A count still at -1 afterwards means no record 0 was met, which differs from a record 0
  // holding 0.
  int16_t st = f.Op(BOP_GET_FIRST);
  for (; st == 0; st = f.Op(BOP_GET_NEXT)) {
    if (f.record[0] == 0) {  // ids stay below 256: record 0
      *count = transfer::Amount(f.record);
    } else {
      *sum += transfer::Amount(f.record);
    }
  }
  return st == BSTATUS_END_OF_FILE ? int16_t{BSTATUS_SUCCESS} : st;
}

// StopHere takes no arguments, so its Say reaches it through this global, set before the hook is
// registered.
Say g_stopSay;

void StopHere() {
  // Said before the stop, because nothing runs after SIGSTOP until the process is continued. Then
  // raise returns and End goes on.
  g_stopSay("P");
  raise(SIGSTOP);
}

// Like AddOne but with a plain read that asks for no lock, and with a signed delta.
int16_t Move(Btr &f, uint32_t id, int64_t delta) {
  if (const int16_t st = f.Seek(BOP_GET_EQUAL, Int(id, 4))) return st;
  return f.Update(transfer::Record(id, transfer::Amount(f.record) + delta));
}

}  // namespace

int RunStoppedEnd(const std::string &a, const std::string &b, const Say &say) {
  // Before the files open, so that their connections go through the shim;
  // nothing syncs before End.
  g_stopSay = say;
  // For "/tmp/x/a.btr" this gives "/a.btr-wal", the write-ahead log of a. Without a slash rfind
  // gives npos, and npos + 1 is 0, so the whole name is taken.
  faults::BeforeFirstSync("/" + a.substr(a.rfind('/') + 1) + "-wal", StopHere);
  faults::Install();
  Btr fa(transfer::kLength), fb(transfer::kLength);
  int16_t st = fa.Open(a);
  if (st == 0) st = fb.Open(b);
  if (st == 0) st = Txn(BOP_BEGIN_TRANSACTION + BOP_CONCURRENT);
  if (st == 0) st = Move(fb, 1, -10);
  if (st == 0) st = Move(fa, 1, 10);
  if (st == 0) st = Move(fb, 0, 1);
  if (st == 0) st = Move(fa, 0, 1);
  if (st != 0) {
    say("E transfer " + std::to_string(st));
    return 1;
  }
  // End runs while the argument is built, so "P" comes out during it and "A" only after the
  // process was continued.
  say("A " + std::to_string(Txn(BOP_END_TRANSACTION)));
  return 0;
}

int RunHolder(const std::string &path, uint16_t op, const std::vector<uint32_t> &ids, const Say &say) {
  Btr f(transfer::kLength);
  if (const int16_t st = f.Open(path)) {
    say("E open " + std::to_string(st));
    return 1;
  }
  // A refused lock is reported with its status and the loop goes on to the next id.
  for (const uint32_t id : ids) say("L " + std::to_string(id) + " " + std::to_string(f.Seek(op, Int(id, 4))));
  say("H");
  HoldOn();
}

int RunExclusiveHolder(const std::string &path, uint32_t id, const Say &say) {
  Btr f(transfer::kLength);
  int16_t st = f.Open(path);
  if (st == 0) st = Txn(BOP_BEGIN_TRANSACTION);
  if (st == 0) st = f.Seek(BOP_GET_EQUAL, Int(id, 4));
  if (st != 0) {
    say("E hold " + std::to_string(st));
    return 1;
  }
  say("H");
  HoldOn();
}

// Two of these started with the ids swapped, say 3, 7 and 7, 3, each ask for the record the other
// holds.
int RunCrossed(const std::string &path, uint32_t first, uint32_t second, const std::string &go, const Say &say) {
  Btr f(transfer::kLength);
  if (const int16_t st = f.Open(path)) {
    say("E open " + std::to_string(st));
    return 1;
  }
  say("L " + std::to_string(first) + " " +
      std::to_string(f.Seek(BOP_GET_EQUAL + BOP_LOCK_SINGLE_WAIT, Int(first, 4))));
  while (access(go.c_str(), F_OK) != 0) usleep(1000);
  // The status is only reported. The return is 0 even when the lock was refused, so the verdict
  // lies with whoever reads the line.
  say("W " + std::to_string(f.Seek(BOP_GET_EQUAL + BOP_LOCK_SINGLE_WAIT, Int(second, 4))));
  return 0;
}

int RunInserter(const std::string &path, uint32_t first, int transactions, int per, const std::string &go,
                const std::string &turns, const Say &say) {
  Btr f(transfer::kLength);
  if (const int16_t st = f.Open(path)) {
    say("E open " + std::to_string(st));
    return 1;
  }
  const int log = open(turns.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) {
    say("E log");
    return 1;
  }
  // One write of a whole line: O_APPEND keeps the writers' lines whole and
  // in the order they were written.
  const auto note = [&](char what) {
    const std::string line = std::string(1, what) + " " + std::to_string(first) + "\n";
    return write(log, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  };
  // A first transaction, undone, opens all that the first write opens, so
  // that from the go on a writer asks for its turn right after its note.
  int16_t warm = Txn(BOP_BEGIN_TRANSACTION + BOP_CONCURRENT);
  if (warm == 0) warm = f.Insert(transfer::Record(first, 1));
  if (warm != 0 || Txn(BOP_ABORT_TRANSACTION) != 0) {
    say("E warm " + std::to_string(warm));
    return 1;
  }
  say("R");
  while (access(go.c_str(), F_OK) != 0) usleep(1000);
  int busy = 0;
  std::chrono::steady_clock::duration longest{};
  for (int t = 0; t < transactions; ++t) {
    const auto began = std::chrono::steady_clock::now();
    // Keeps "A" to one note per transaction: one refused twice begins three times but asks once.
    bool asked = false;
    for (;;) {
      if (const int16_t st = Txn(BOP_BEGIN_TRANSACTION + BOP_CONCURRENT)) {
        say("E begin " + std::to_string(st));
        return 1;
      }
      if (!asked && !(asked = note('A'))) {
        say("E log");
        return 1;
      }
      // The first insert takes the file's write lock, kept until End: the
      // notes of the writers that got it are in the order they got it.
      int16_t st = f.Insert(transfer::Record(first + t * per, 1));
      // Noted in each attempt whose first insert succeeds, so an attempt that fails later can
      // leave a second "G" for the same transaction.
      if (st == 0 && !note('G')) {
        say("E log");
        return 1;
      }
      // Ids run on without gaps: with first 1000 and per 5, transaction 2 inserts 1010 to 1014. A
      // retry uses the same ids, as the abort undid them.
      for (int i = 1; i < per && st == 0; ++i) st = f.Insert(transfer::Record(first + t * per + i, 1));
      // The comma keeps the failed insert's status and drops that of the Abort. A failed End gets
      // no Abort.
      st = st == 0 ? Txn(BOP_END_TRANSACTION) : (Txn(BOP_ABORT_TRANSACTION), st);
      if (st == 0) break;
      if (st != BSTATUS_FILE_IN_USE) {
        say("E insert " + std::to_string(st));
        return 1;
      }
      ++busy;
    }
    // `began` is taken outside the retry loop, so waiting and repeated attempts count.
    longest = std::max(longest, std::chrono::steady_clock::now() - began);
  }
  close(log);
  say("T " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  say("S 0 " + std::to_string(busy) + " 0");
  return 0;
}

int RunTransferer(const std::string &a, const std::string &b, uint32_t seed, int rounds, uint32_t accounts,
                  const Say &say) {
  Btr fa(transfer::kLength), fb(transfer::kLength);
  for (Btr *f : {&fa, &fb}) {
    if (const int16_t st = f->Open(f == &fa ? a : b)) {
      say("E open " + std::to_string(st));
      return 1;
    }
  }
  std::mt19937 rng(seed);
  // Being a map, it gives the "C" lines in ascending id order, with no line for an account that
  // was never drawn.
  std::map<uint32_t, int> ended;
  std::map<int16_t, int> retries;
  for (int round = 0; round < rounds; ++round) {
    // Draws from 1 to `accounts`, never 0, which is the counting record. `accounts` must not be 0,
    // or the remainder is undefined.
    const auto id = static_cast<uint32_t>(1 + rng() % accounts);
    for (int attempt = 0;; ++attempt) {
      if (attempt > 2000) {
        say("E starved " + std::to_string(id));
        return 1;
      }
      // Three in four attempts are concurrent on average. A retry keeps its id but draws the mode
      // anew.
      const bool concurrent = rng() % 4 != 0;
      int16_t st = Txn(concurrent ? BOP_BEGIN_TRANSACTION + BOP_CONCURRENT : BOP_BEGIN_TRANSACTION);
      if (st != 0) {
        say("E begin " + std::to_string(st));
        return 1;
      }
      st = Transfer(fa, fb, id);
      if (st == 0) {
        st = Txn(BOP_END_TRANSACTION);  // a failed End is over: nothing of it stays
      } else {
        Txn(BOP_ABORT_TRANSACTION);
      }
      if (st == 0) {
        ++ended[id];
        break;
      }
      if (!Retried(st)) {
        say("E transfer " + std::to_string(st));
        return 1;
      }
      ++retries[st];
      usleep(static_cast<useconds_t>(rng() % 2000));  // lets the holder finish
    }
  }
  for (const auto &[id, n] : ended) say("C " + std::to_string(id) + " " + std::to_string(n));
  // operator[] yields 0 for a status that never came up, so all three numbers are present.
  say("S " + std::to_string(retries[BSTATUS_RECORD_IN_USE]) + " " + std::to_string(retries[BSTATUS_FILE_IN_USE]) +
      " " + std::to_string(retries[BSTATUS_CONFLICT]));
  return 0;
}

int RunTotalsReader(const std::string &a, const std::string &b, const std::string &stop, const Say &say) {
  Btr fa(transfer::kLength), fb(transfer::kLength);
  if (fa.Open(a) != 0 || fb.Open(b) != 0) {
    say("E open 0");
    return 1;
  }
  long snapshots = 0;
  while (access(stop.c_str(), F_OK) != 0) {
    if (const int16_t st = Txn(BOP_BEGIN_TRANSACTION)) {
      say("E begin " + std::to_string(st));
      return 1;
    }
    int64_t count[2], sum[2];
    int16_t st = Totals(fa, &count[0], &sum[0]);
    if (st == 0) st = Totals(fb, &count[1], &sum[1]);
    // The transaction only read, so Abort ends it with nothing lost, whatever status the reads
    // gave.
    Txn(BOP_ABORT_TRANSACTION);
    if (st == BSTATUS_FILE_IN_USE) continue;  // a writer holds a file past the wait
    if (st != 0) {
      say("E read " + std::to_string(st));
      return 1;
    }
    // Each transfer adds 1 to record 0 and 1 to one account in both files, so after five transfers
    // all four numbers are 5. Seeing 5 5 4 4 would mean one file's part was visible without the
    // other's.
    if (count[0] != count[1] || sum[0] != count[0] || sum[1] != count[1]) {
      say("E half " + std::to_string(count[0]) + " " + std::to_string(sum[0]) + " " + std::to_string(count[1]) +
          " " + std::to_string(sum[1]));
      return 1;
    }
    ++snapshots;
    usleep(2000);
  }
  say("V " + std::to_string(snapshots));
  return 0;
}

}  // namespace korvo::test
