// Storage that fails: the Nth read, write or sync fails, once or from then
// on, or the disk is full, for N = 1, 2, ... through each operation until
// it gets through without meeting the fault. A failed change gives
// BSTATUS_IO_ERROR or BSTATUS_DISK_FULL and is wholly absent; the file stays
// sound; a retry then works. A change reported done is there.
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>

#include <filesystem>
#include <functional>

#include "fault_vfs.h"
#include "inventory.h"
#include "values.h"

namespace korvo::test {
namespace {

using faults::Kind;
using VersionMap = std::map<uint32_t, uint32_t>;

int g_injected = 0;

struct Operation {
  const char *name;
  std::function<void(Btr &, const std::string &)> prepare;  // before the fault is armed
  std::function<int16_t(Btr &, const std::string &)> run;
  std::function<void(VersionMap &)> effect;
};

void Reset() { BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0); }


void OpenAndSeek(Btr &f, const std::string &path, uint32_t id) {
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Seek(BOP_GET_EQUAL, Int(id, 4)), 0);
}

int16_t ReadAll(Btr &f, const std::string &path) { return ReadWhole(f, path, 1, BOP_GET_FIRST, BOP_GET_NEXT); }

const std::vector<Operation> &Operations() {
  static const std::vector<Operation> ops = {
      {"insert", [](Btr &f, const std::string &p) { ASSERT_EQ(f.Open(p), 0); },
       [](Btr &f, const std::string &) { return f.Insert(LedgerRecord(1000, 1), 1); },
       [](VersionMap &v) { v[1000] = 1; }},
      {"update", [](Btr &f, const std::string &p) { OpenAndSeek(f, p, 25); },
       [](Btr &f, const std::string &) { return f.Update(LedgerRecord(25, 2)); },
       [](VersionMap &v) { v[25] = 2; }},
      {"delete", [](Btr &f, const std::string &p) { OpenAndSeek(f, p, 25); },
       [](Btr &f, const std::string &) { return f.Op(BOP_DELETE); },
       [](VersionMap &v) { v.erase(25); }},
      {"bulk insert", [](Btr &f, const std::string &p) { ASSERT_EQ(f.Open(p), 0); },
       [](Btr &f, const std::string &) {
         std::vector<uint8_t> batch = LedgerBatch(2000, 150, 1);
         return korvo::recmgr::BulkInsert(f.block, batch.data(), 150, nullptr);
       },
       [](VersionMap &v) {
         for (uint32_t id = 2000; id < 2150; ++id) v[id] = 1;
       }},
      {"open and read", [](Btr &, const std::string &) {}, ReadAll, [](VersionMap &) {}},
  };
  return ops;
}

struct Case {
  std::size_t op;
  Kind kind;
  bool persistent;
  bool retryInPlace;  // retry on the same block at once, or reopen and check first
};

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  std::string n = std::string(Operations()[info.param.op].name) + "_" + faults::Name(info.param.kind) + "_" +
                  (info.param.persistent ? "persistent" : "once") + "_" +
                  (info.param.retryInPlace ? "retry" : "reopen");
  for (char &c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  // SQLite gives up at the first fault, so a single fault and lasting ones
  // differ little: each way of retrying gets one of them.
  for (std::size_t op = 0; op < Operations().size(); ++op)
    for (Kind k : {Kind::Read, Kind::Write, Kind::Sync, Kind::Full}) {
      if (std::string(Operations()[op].name) == "open and read" && k != Kind::Read) continue;
      cases.push_back({op, k, false, true});
      cases.push_back({op, k, true, false});
    }
  return cases;
}

class FailingStorage : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    pristineDir = new TempDir;
    pristine = pristineDir->File("pristine.btr");
    ASSERT_EQ(CreateFile(pristine, ledger::Spec()), 0);
    Btr f(ledger::kLength);
    ASSERT_EQ(f.Open(pristine), 0);
    for (uint32_t id = 1; id <= 60; ++id) ASSERT_EQ(f.Insert(LedgerRecord(id, 1)), 0);
    f.Close();
    Reset();
    before = Versions(ReadLedger(pristine));
    ASSERT_EQ(before.size(), 60u);
  }
  static void TearDownTestSuite() {
    delete pristineDir;
    std::printf("faults injected so far: %d\n", g_injected);
  }
  void TearDown() override {
    faults::Disarm();
    Reset();
    faults::Uninstall();
  }

  std::string Fresh() {
    const std::string work = dir.File("work.btr");
    for (const char *suffix : {"-wal", "-shm"}) std::filesystem::remove(work + suffix);
    std::filesystem::copy_file(pristine, work, std::filesystem::copy_options::overwrite_existing);
    return work;
  }

  static TempDir *pristineDir;
  static std::string pristine;
  static VersionMap before;
  TempDir dir;
};
TempDir *FailingStorage::pristineDir = nullptr;
std::string FailingStorage::pristine;
VersionMap FailingStorage::before;

TEST_P(FailingStorage, FailedChangesAreWhollyAbsentAndRetriesWork) {
  const Case c = GetParam();
  const Operation &op = Operations()[c.op];
  VersionMap after = before;
  op.effect(after);
  int failures = 0, backAfterCrash = 0;
  int n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 5000) << "the operation never got through";
    SCOPED_TRACE("fault at call " + std::to_string(n));
    const std::string work = Fresh();
    faults::Install();
    int16_t st = 0;
    {
      Btr f(ledger::kLength);
      op.prepare(f, work);
      if (HasFatalFailure()) return;
      faults::Arm(c.kind, n, c.persistent);
      st = op.run(f, work);
      faults::Disarm();
      const int fired = faults::Fired();
      g_injected += fired;
      if (fired == 0) {
        ASSERT_EQ(st, 0) << "no fault met, yet a status";
        f.Close();
        Reset();
        faults::Uninstall();
        ASSERT_EQ(CheckSound(work, false), std::vector<std::string>{});
        ASSERT_EQ(Versions(ReadLedger(work)), after);
        break;
      }
      if (st != 0) {
        ++failures;
        // Had the process died here, the files as they stand would be opened:
        // they hold the change whole or not at all. (A failed sync of the
        // commit can leave the change whole in the journal, so it may be
        // back after such a crash although the call gave a status.)
        const std::string crashed = dir.File("crashed.btr");
        for (const char *suffix : {"", "-wal"}) {
          std::filesystem::remove(crashed + suffix);
          if (std::filesystem::exists(work + suffix)) std::filesystem::copy_file(work + suffix, crashed + suffix);
        }
        faults::Uninstall();
        ASSERT_EQ(CheckSound(crashed, false), std::vector<std::string>{});
        const VersionMap afterCrash = Versions(ReadLedger(crashed));
        ASSERT_TRUE(afterCrash == before || afterCrash == after) << "half there after a crash";
        if (afterCrash == after && after != before) ++backAfterCrash;
        faults::Install();
        ASSERT_TRUE(st == BSTATUS_IO_ERROR || st == BSTATUS_DISK_FULL) << "status " << st;
        if (c.kind == Kind::Full && c.persistent) {
          EXPECT_TRUE(st == BSTATUS_DISK_FULL || std::string(op.name) == "open and read") << "status " << st;
        }
        if (c.retryInPlace) {
          ASSERT_EQ(op.run(f, work), 0) << "the retry on the same block";
        }
      }
      f.Close();
    }
    Reset();
    faults::Uninstall();
    ASSERT_EQ(CheckSound(work, false), std::vector<std::string>{});
    const VersionMap found = Versions(ReadLedger(work));
    if (st == 0 || c.retryInPlace) {
      ASSERT_EQ(found, after) << "status " << st;
      continue;
    }
    ASSERT_EQ(found, before) << "the failed change (status " << st << ") is partly or wholly there";
    faults::Install();
    Btr f(ledger::kLength);
    op.prepare(f, work);
    ASSERT_EQ(op.run(f, work), 0) << "the retry after reopening";
    f.Close();
    Reset();
    faults::Uninstall();
    ASSERT_EQ(Versions(ReadLedger(work)), after);
  }
  std::printf("%s: faults at calls 1..%d, %d gave a status, %d of them back after a crash\n",
              CaseName({c, 0}).c_str(), n - 1, failures, backAfterCrash);
}

INSTANTIATE_TEST_SUITE_P(Sweep, FailingStorage, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace korvo::test
