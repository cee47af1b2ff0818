// Record locks between processes: another process's locks keep this one
// out until it frees them or dies (SIGKILL included), an exclusive
// transaction keeps locking reads out (85), two processes waiting on each
// other never hang, and four processes of transactions on the same two
// files lose no increment while a reader never sees half a transaction.
#include <gtest/gtest.h>
#include <korvo/btrcall.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "child.h"
#include "lock_worker.h"
#include "support.h"
#include "transfer.h"
#include "values.h"

namespace korvo::test {
namespace {

constexpr uint16_t kSingle = BOP_GET_EQUAL + BOP_LOCK_SINGLE_NOWAIT, kSingleWait = BOP_GET_EQUAL + BOP_LOCK_SINGLE_WAIT;
constexpr uint16_t kMultiple = BOP_GET_EQUAL + BOP_LOCK_MULTIPLE_NOWAIT;
constexpr uint16_t kMultipleWait = BOP_GET_EQUAL + BOP_LOCK_MULTIPLE_WAIT;

class ProcessLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string *p : {&a, &b}) {
      ASSERT_EQ(CreateFile(*p, transfer::Spec()), 0);
      Btr f(transfer::kLength);
      ASSERT_EQ(f.Open(*p), 0);
      for (uint32_t id = 0; id <= transfer::kAccounts; ++id) ASSERT_EQ(f.Insert(transfer::Record(id, 0)), 0);
    }
    setenv("KORVO_RECMGR_LOCK_WAIT_MS", "100", 1);  // here and in every child
  }
  void TearDown() override {
    unsetenv("KORVO_RECMGR_LOCK_WAIT_MS");
    unsetenv("KORVO_RECMGR_BUSY_MS");
  }

  // A worker that holds what it took, once it says so.
  std::unique_ptr<Child> Holding(const std::vector<std::string> &args) {
    auto c = std::make_unique<Child>(KORVO_WORKER, args);
    EXPECT_TRUE(c->WaitForLine("H", std::chrono::seconds(20)));
    return c;
  }

  int16_t Read(Btr &f, uint16_t op, uint32_t id) { return f.Seek(op, Int(id, 4)); }

  TempDir dir;
  const std::string a = dir.File("a.btr"), b = dir.File("b.btr");
};

TEST_F(ProcessLocks, AnotherProcesssLocksKeepThisOneOutUntilItIsKilled) {
  auto holder = Holding({a, "holder", std::to_string(kMultiple), "1", "2"});
  EXPECT_EQ(holder->lines(), (std::vector<std::string>{"L 1 0", "L 2 0", "H"}));
  Btr f(transfer::kLength);
  ASSERT_EQ(f.Open(a), 0);
  struct Case {
    const char *what;
    uint16_t op;
    uint32_t id;
    int16_t want;
  };
  const Case cases[] = {
      {"single, no wait", kSingle, 1, BSTATUS_RECORD_IN_USE},
      {"multiple, no wait", kMultiple, 2, BSTATUS_RECORD_IN_USE},
      {"single, waiting", kSingleWait, 1, BSTATUS_RECORD_IN_USE},
      {"multiple, waiting", kMultipleWait, 2, BSTATUS_RECORD_IN_USE},
      {"a record it did not lock", kSingle, 3, 0},
      {"a plain read", BOP_GET_EQUAL, 1, 0},
      {"Update", BOP_UPDATE, 1, BSTATUS_RECORD_IN_USE},
      {"Delete", BOP_DELETE, 1, BSTATUS_RECORD_IN_USE},
  };
  for (const Case &c : cases) {
    const int16_t st = c.op == BOP_UPDATE || c.op == BOP_DELETE ? f.Op(c.op) : Read(f, c.op, c.id);
    EXPECT_EQ(st, c.want) << c.what;
  }
  holder->Kill();
  EXPECT_EQ(Read(f, kSingle, 1), 0) << "a killed holder's locks are gone at once";
  EXPECT_EQ(f.Update(transfer::Record(1, 5)), 0);
  Btr g(transfer::kLength);
  ASSERT_EQ(g.Open(a), 0);
  EXPECT_EQ(Read(g, kMultiple, 2), 0);
}

TEST_F(ProcessLocks, AWaitingReadTakesTheLockWhenTheHolderDies) {
  setenv("KORVO_RECMGR_LOCK_WAIT_MS", "20000", 1);
  auto holder = Holding({a, "holder", std::to_string(kSingle), "7"});
  Btr f(transfer::kLength);
  ASSERT_EQ(f.Open(a), 0);
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder->Kill();
  });
  EXPECT_EQ(Read(f, kSingleWait, 7), 0);
  killer.join();
}

TEST_F(ProcessLocks, AnExclusiveTransactionKeepsLockingReadsOutOfTheFile) {
  auto holder = Holding({a, "exclusive", "1"});
  Btr f(transfer::kLength);
  ASSERT_EQ(f.Open(a), 0);
  EXPECT_EQ(Read(f, kSingle, 2), BSTATUS_FILE_IN_USE);
  EXPECT_EQ(Read(f, kMultipleWait, 2), BSTATUS_FILE_IN_USE);
  EXPECT_EQ(Read(f, BOP_GET_EQUAL, 2), 0) << "plain reads go on";
  Btr other(transfer::kLength);
  ASSERT_EQ(other.Open(b), 0);
  EXPECT_EQ(Read(other, kSingle, 2), 0) << "a file the transaction has not touched";
  holder->Kill();
  EXPECT_EQ(Read(f, kSingle, 2), 0);
}

// A block that found the file free once trusts that answer only until
// another exclusive transaction begins: each one, also after an earlier one
// died, keeps its next locking read out.
TEST_F(ProcessLocks, AnExclusiveTransactionBegunAfterALockingReadKeepsTheNextOneOut) {
  Btr f(transfer::kLength);
  ASSERT_EQ(f.Open(a), 0);
  ASSERT_EQ(Read(f, kSingle, 2), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("holder " + std::to_string(round));
    // A record the block holds already is read without asking again.
    const auto id = static_cast<uint32_t>(3 + round);
    auto holder = Holding({a, "exclusive", "1"});
    EXPECT_EQ(Read(f, kSingle, id), BSTATUS_FILE_IN_USE);
    holder->Kill();
    EXPECT_EQ(Read(f, kSingle, id), 0);
  }
}

TEST_F(ProcessLocks, TwoProcessesWaitingOnEachOtherAreNeverBothStuck) {
  setenv("KORVO_RECMGR_LOCK_WAIT_MS", "300", 1);
  const std::string go = dir.File("go");
  Child x(KORVO_WORKER, {a, "crossed", "1", "2", go}), y(KORVO_WORKER, {a, "crossed", "2", "1", go});
  ASSERT_TRUE(x.WaitForLine("L 1 0", std::chrono::seconds(20)));
  ASSERT_TRUE(y.WaitForLine("L 2 0", std::chrono::seconds(20)));
  std::ofstream{go};
  EXPECT_EQ(x.Wait(), 0);
  EXPECT_EQ(y.Wait(), 0);
  const std::string gotX = x.lines().back(), gotY = y.lines().back();
  // The first to give up frees its lock as it ends: the other may get it.
  EXPECT_TRUE(gotX == "W 84" || gotY == "W 84") << gotX << ", " << gotY;
  for (const std::string &got : {gotX, gotY}) EXPECT_TRUE(got == "W 84" || got == "W 0") << got;
}

// What the transferers and the reader said, put together.
struct Tally {
  std::map<uint32_t, int64_t> ended;
  int64_t total = 0;
  int retries[3] = {};  // after 84, 85, 80
  long snapshots = 0;
  long longestMs = 0;
  std::vector<std::string> errors;

  void Add(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
      std::istringstream in(line);
      std::string tag;
      in >> tag;
      if (tag == "C") {
        uint32_t id = 0;
        int64_t n = 0;
        in >> id >> n;
        ended[id] += n;
        total += n;
      } else if (tag == "S") {
        for (int &r : retries) {
          int n = 0;
          in >> n;
          r += n;
        }
      } else if (tag == "V") {
        in >> snapshots;
      } else if (tag == "T") {
        long ms = 0;
        in >> ms;
        longestMs = std::max(longestMs, ms);
      } else if (tag == "E") {
        errors.push_back(line);
      }
    }
  }
};

TEST_F(ProcessLocks, FourProcessesOfTransactionsKeepEveryIncrementAndNoReaderSeesHalfOfOne) {
  setenv("KORVO_RECMGR_BUSY_MS", "30", 1);
  constexpr int kWriters = 4, kRounds = 40;
  constexpr uint32_t kHot = 3;  // every writer on the same few accounts
  const std::string stop = dir.File("stop");
  Child reader(KORVO_WORKER, {a, "totals", b, stop});
  std::vector<std::unique_ptr<Child>> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.push_back(std::make_unique<Child>(
        KORVO_WORKER, std::vector<std::string>{a, "transferer", b, std::to_string(11 + w), std::to_string(kRounds),
                                               std::to_string(kHot)}));
  Tally tally;
  for (auto &w : writers) {
    EXPECT_EQ(w->Wait(), 0);
    tally.Add(w->lines());
  }
  std::ofstream{stop};
  EXPECT_EQ(reader.Wait(), 0);
  tally.Add(reader.lines());
  ASSERT_EQ(tally.errors, std::vector<std::string>{});
  EXPECT_EQ(tally.total, kWriters * kRounds);
  EXPECT_GT(tally.snapshots, 0);
  // Retried when met, but never met: a record read with a lock is the
  // record as it stands until the lock goes.
  EXPECT_EQ(tally.retries[2], 0) << "a record changed under its lock";

  for (const std::string *p : {&a, &b}) {
    SCOPED_TRACE(*p);
    Btr f(transfer::kLength);
    ASSERT_EQ(f.Open(*p), 0);
    for (uint32_t id = 0; id <= kHot; ++id) {
      ASSERT_EQ(Read(f, BOP_GET_EQUAL, id), 0);
      EXPECT_EQ(transfer::Amount(f.record), id == 0 ? tally.total : tally.ended[id]) << "id " << id;
    }
  }
  std::printf("%lld transactions ended, retries: %d after 84, %d after 85, %d after 80; %ld whole snapshots read\n",
              static_cast<long long>(tally.total), tally.retries[0], tally.retries[1], tally.retries[2],
              tally.snapshots);
}

// Who got the file while whom waited, from the inserters' notes ("A id"
// as one asks, "G id" as it gets the write lock).
struct Overtakes {
  long most = 0;        // writers that got the file while one waited
  long mostBySame = 0;  // turns one writer had while another waited
  std::string worst;

  void Add(const std::string &path) {
    std::map<uint32_t, std::map<uint32_t, long>> waiting;  // by whom each waiter was overtaken, how often
    std::ifstream in(path);
    char what = 0;
    uint32_t id = 0;
    while (in >> what >> id) {
      if (what == 'A') {
        waiting[id];
        continue;
      }
      for (auto &[waiter, by] : waiting) {
        if (waiter != id) ++by[id];
      }
      const auto it = waiting.find(id);
      if (it == waiting.end()) continue;
      long all = 0;
      for (const auto &[other, n] : it->second) {
        all += n;
        if (n > mostBySame) {
          mostBySame = n;
          worst = std::to_string(other) + " got the file " + std::to_string(n) + " times while " +
                  std::to_string(id) + " waited";
        }
      }
      most = std::max(most, all);
      waiting.erase(it);
    }
  }
};

// Many processes in a loop of transactions on one file take turns in the
// order they asked: while one waits, each other writer gets the file about
// once, so none waits out the busy time while the others commit on.
// (SQLite's own waits, sleeps growing to 100 ms between tries, let a writer
// that just committed take the file again and again.) The busy time is
// counted in turns of the same writers, timed in a first round: twenty
// rounds of the whole queue, and less than what one waited without turns.
TEST_F(ProcessLocks, ManyWritersTakeTurnsAndNoneWaitsOutTheBusyTime) {
  constexpr int kWriters = 32, kTimed = 5, kTransactions = 50, kPer = 4;
  constexpr long kBusyInRounds = 20;
  uint32_t next = 1000;
  Tally tally;
  Overtakes overtakes;
  // All writers begin together; the time from then until the last ends.
  const auto run = [&](int transactions, const std::string &turns) {
    const std::string go = dir.File("go");
    std::remove(go.c_str());
    std::vector<std::unique_ptr<Child>> writers;
    for (int w = 0; w < kWriters; ++w, next += static_cast<uint32_t>(transactions * kPer))
      writers.push_back(std::make_unique<Child>(
          KORVO_WORKER, std::vector<std::string>{a, "inserter", std::to_string(next), std::to_string(transactions),
                                                 std::to_string(kPer), go, turns}));
    for (auto &w : writers) EXPECT_TRUE(w->WaitForLine("R", std::chrono::seconds(60)));
    const auto began = std::chrono::steady_clock::now();
    std::ofstream{go};
    for (auto &w : writers) {
      EXPECT_EQ(w->Wait(), 0);
      tally.Add(w->lines());
    }
    overtakes.Add(turns);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  };
  setenv("KORVO_RECMGR_BUSY_MS", "600000", 1);  // the timed round waits as long as it takes
  const long turnMs = run(kTimed, dir.File("timed")) / (kWriters * kTimed);
  const long busyMs = std::max(3000L, kBusyInRounds * kWriters * std::max(turnMs, 1L));
  setenv("KORVO_RECMGR_BUSY_MS", std::to_string(busyMs).c_str(), 1);
  run(kTransactions, dir.File("turns"));
  ASSERT_EQ(tally.errors, std::vector<std::string>{});
  // Once each, but a writer notes its ask a moment before it draws its
  // ticket: one that drew in that moment goes once more. Without turns one
  // writer waited out well over a thousand turns, another having fifty.
  EXPECT_LE(overtakes.mostBySame, 3) << overtakes.worst;
  EXPECT_LE(overtakes.most, 2 * kWriters) << "writers that got the file while one waited";
  EXPECT_EQ(tally.retries[1], 0) << "transactions refused with 85 while the file was merely busy";
  Btr f(transfer::kLength);
  ASSERT_EQ(f.Open(a), 0);
  int64_t records = 0;
  for (int16_t st = f.Op(BOP_GET_FIRST); st == 0; st = f.Op(BOP_GET_NEXT)) ++records;
  EXPECT_EQ(records, transfer::kAccounts + 1 + kWriters * (kTimed + kTransactions) * kPer);
  std::printf("%d writers: a turn took %ld ms, busy time %ld ms; the longest transaction took %ld ms; "
              "at most %ld writers got the file while one waited, one of them %ld times\n",
              kWriters, turnMs, busyMs, tally.longestMs, overtakes.most, overtakes.mostBySame);
}

}  // namespace
}  // namespace korvo::test
