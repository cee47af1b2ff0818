// Storage that fails inside End and Abort of a transaction over two files:
// the Nth read, write or sync of the call fails (once, or from then on, or
// the disk is full), for N = 1, 2, ... until the call meets no fault. End
// gives a status and leaves neither file changed, or gives 0 with both
// changed; both files stay sound; running the transaction again works.
#include <gtest/gtest.h>

#include <filesystem>

#include "fault_vfs.h"
#include "inventory.h"
#include "values.h"

namespace korvo::test {
namespace {

using faults::Kind;

int16_t Call(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

struct Case {
  uint16_t finish;  // End or Abort
  Kind kind;
  bool persistent;
};

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  std::string n = std::string(info.param.finish == BOP_END_TRANSACTION ? "End" : "Abort") + "_" +
                  faults::Name(info.param.kind) + (info.param.persistent ? "_persistent" : "_once");
  for (char &ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (uint16_t finish : {uint16_t{BOP_END_TRANSACTION}, uint16_t{BOP_ABORT_TRANSACTION}})
    for (Kind k : {Kind::Read, Kind::Write, Kind::Sync, Kind::Full}) {
      // Abort only reads (the blocks' records again): it writes nothing.
      if (finish == BOP_ABORT_TRANSACTION && k != Kind::Read) continue;
      for (bool persistent : {false, true}) cases.push_back({finish, k, persistent});
    }
  return cases;
}

class FailingTransaction : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      paths[i] = dir.File(i == 0 ? "a.btr" : "b.btr");
      ASSERT_EQ(CreateFile(paths[i], ledger::Spec()), 0);
      Btr f(ledger::kLength);
      ASSERT_EQ(f.Open(paths[i]), 0);
      for (uint32_t id = 1; id <= 30; ++id) ASSERT_EQ(f.Insert(LedgerRecord(id, 1)), 0);
    }
  }
  void TearDown() override {
    faults::Disarm();
    Call(BOP_RESET);
    faults::Uninstall();
  }
  // The version of record `id` in both files: both the same, or -1.
  int Version(uint32_t id) {
    const auto a = Versions(ReadLedger(paths[0])), b = Versions(ReadLedger(paths[1]));
    return a.at(id) == b.at(id) ? static_cast<int>(a.at(id)) : -1;
  }
  // One transaction on both files that raises record `id` to `version`.
  static void Change(Btr (&f)[2], uint32_t id, uint32_t version) {
    ASSERT_EQ(Call(BOP_BEGIN_TRANSACTION), 0);
    for (Btr &g : f) {
      ASSERT_EQ(g.Seek(BOP_GET_EQUAL, Int(id, 4)), 0);
      ASSERT_EQ(g.Update(LedgerRecord(id, version)), 0);
      ASSERT_EQ(g.Insert(LedgerRecord(100 + version, 1)), 0);
    }
  }

  TempDir dir;
  std::string paths[2];
};

TEST_P(FailingTransaction, NothingIsHalfThereAndTheTransactionRunsAgain) {
  const Case c = GetParam();
  int failures = 0, fired = 0;
  uint32_t version = 1;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 2000) << "the call never got through";
    SCOPED_TRACE("fault at call " + std::to_string(n));
    faults::Install();
    int16_t st = 0;
    bool met = false;
    {
      Btr f[2] = {Btr(ledger::kLength), Btr(ledger::kLength)};
      for (int i = 0; i < 2; ++i) ASSERT_EQ(f[i].Open(paths[i]), 0);
      Change(f, 7, version + 1);
      if (HasFatalFailure()) return;
      faults::Arm(c.kind, n, c.persistent);
      st = Call(c.finish);
      faults::Disarm();
      met = faults::Fired() > 0;
      fired += faults::Fired();
      if (st != 0) {
        ++failures;
        EXPECT_TRUE(st == BSTATUS_IO_ERROR || st == BSTATUS_DISK_FULL || st == BSTATUS_TRANSACTION)
            << "status " << st;
        EXPECT_EQ(c.finish, BOP_END_TRANSACTION) << "Abort always gets through";
      }
    }
    Call(BOP_RESET);
    faults::Uninstall();
    for (const std::string &p : paths) ASSERT_EQ(CheckSound(p, false), std::vector<std::string>{});
    const bool done = st == 0 && c.finish == BOP_END_TRANSACTION;
    ASSERT_EQ(Version(7), static_cast<int>(done ? version + 1 : version)) << "status " << st;
    if (done) ++version;
    if (st != 0) {
      // The same transaction again, on blocks opened afresh.
      Btr f[2] = {Btr(ledger::kLength), Btr(ledger::kLength)};
      for (int i = 0; i < 2; ++i) ASSERT_EQ(f[i].Open(paths[i]), 0);
      Change(f, 7, version + 1);
      ASSERT_EQ(Call(BOP_END_TRANSACTION), 0) << "the retry";
      ++version;
      ASSERT_EQ(Version(7), static_cast<int>(version));
    }
    if (!met) break;
  }
  std::printf("%s: faults injected %d, calls that failed %d\n", CaseName({GetParam(), 0}).c_str(), fired, failures);
  EXPECT_GT(fired, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingTransaction, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace korvo::test
