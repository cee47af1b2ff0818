// Out of memory inside SQLite: the Nth allocation fails, once or from then
// on, through opening, reading, inserting, updating, deleting, bulk
// inserting and checking, for N = 1, 2, ... until the operation no longer
// meets the failure. Each gives a status or succeeds, never a crash; a
// failed change is wholly absent, a change reported done is there.
//
// The allocator must be replaced before SQLite starts, so this test has its
// own main and its own executable.
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "inventory.h"
#include "values.h"

namespace korvo::test {
namespace {

// The allocator SQLite would have used, filled in by main. Calls that are not made to fail go
// through to it.
sqlite3_mem_methods g_real;
std::atomic<bool> g_armed{false};
std::atomic<int> g_calls{0}, g_fired{0};
int g_n = 0;
bool g_persistent = false;
int g_injected = 0;

// Counts calls only while armed. With g_n 3, calls 1 and 2 pass and 3 fails; call 4 passes again
// unless the failure is persistent.
bool Trip() {
  if (!g_armed) return false;
  const int i = ++g_calls;
  if (i == g_n || (g_persistent && i > g_n)) {
    ++g_fired;
    return true;
  }
  return false;
}
void *Malloc(int n) { return Trip() ? nullptr : g_real.xMalloc(n); }
// Shares one count with Malloc, so N runs over both kinds of call. A null result leaves the old
// block valid, as realloc requires.
void *Realloc(void *p, int n) { return Trip() ? nullptr : g_real.xRealloc(p, n); }

void Arm(int n, bool persistent) {
  g_n = n;
  g_persistent = persistent;
  g_calls = 0;
  g_fired = 0;
  // Set last, so that counting starts only when the other values are in place.
  g_armed = true;
}

void Reset() { BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0); }


using VersionMap = std::map<uint32_t, uint32_t>;

// `run` is the step that meets the failures, and `effect` makes the same change to a map of id to
// version, giving the contents expected on success. The two must be kept in agreement. Without
// openFirst, `run` gets an unopened Btr and works from the path.
struct Operation {
  const char *name;
  bool openFirst;    // open the file before the failures start
  uint32_t seekId;   // and stand on this record (0: none)
  std::function<int16_t(Btr &, const std::string &)> run;
  std::function<void(VersionMap &)> effect;
};

int16_t ReadAll(Btr &f, const std::string &path) { return ReadWhole(f, path, 2, BOP_GET_LAST, BOP_GET_PREVIOUS); }

const std::vector<Operation> &Operations() {
  static const std::vector<Operation> ops = {
      {"open and read", false, 0, ReadAll, [](VersionMap &) {}},
      {"insert", true, 0, [](Btr &f, const std::string &) { return f.Insert(LedgerRecord(1000, 1), 2); },
       [](VersionMap &v) { v[1000] = 1; }},
      {"update", true, 25, [](Btr &f, const std::string &) { return f.Update(LedgerRecord(25, 2)); },
       [](VersionMap &v) { v[25] = 2; }},
      {"delete", true, 25, [](Btr &f, const std::string &) { return f.Op(BOP_DELETE); },
       [](VersionMap &v) { v.erase(25); }},
      {"bulk insert", true, 0,
       [](Btr &f, const std::string &) {
         std::vector<uint8_t> batch = LedgerBatch(2000, 20, 1);
         return korvo::recmgr::BulkInsert(f.block, batch.data(), 20, nullptr);
       },
       [](VersionMap &v) {
         // Mirrors the batch above: 20 records from id 2000, so 2000 to 2019.
         for (uint32_t id = 2000; id < 2020; ++id) v[id] = 1;
       }},
      {"check", false, 0,
       [](Btr &, const std::string &p) {
         std::vector<std::string> problems;
         return korvo::recmgr::CheckFile(p, &problems);
       },
       [](VersionMap &) {}},
  };
  return ops;
}

struct Case {
  std::size_t op;
  bool persistent;
};

// Test names may not hold spaces, so "bulk insert" becomes "bulk_insert_once" or
// "bulk_insert_persistent".
std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  std::string n = std::string(Operations()[info.param.op].name) + (info.param.persistent ? "_persistent" : "_once");
  for (char &c : n)
    if (c == ' ') c = '_';
  return n;
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (std::size_t op = 0; op < Operations().size(); ++op) {
    cases.push_back({op, false});
    cases.push_back({op, true});
  }
  return cases;
}

// Builds one file of ids 1 to 60, each at version 1, and keeps its contents in `before`. Id 25 is
// thus there to update and delete, while 1000 and 2000 onwards are free to insert.
class OutOfMemory : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    pristine = dir.File("pristine.btr");
    ASSERT_EQ(CreateFile(pristine, ledger::Spec()), 0);
    Btr f(ledger::kLength);
    ASSERT_EQ(f.Open(pristine), 0);
    for (uint32_t id = 1; id <= 60; ++id) ASSERT_EQ(f.Insert(LedgerRecord(id, 1)), 0);
    f.Close();
    Reset();
    before = Versions(ReadLedger(pristine));
  }
  void TearDown() override {
    // Disarmed first, so that the Reset meets no failure itself.
    g_armed = false;
    Reset();
  }
  std::string Fresh() {
    const std::string work = dir.File("work.btr");
    // A log left from the previous round must not stand beside the new copy, where SQLite could
    // take it for that copy's own.
    for (const char *suffix : {"-wal", "-shm"}) std::filesystem::remove(work + suffix);
    std::filesystem::copy_file(pristine, work, std::filesystem::copy_options::overwrite_existing);
    return work;
  }

  TempDir dir;
  std::string pristine;
  VersionMap before;
};

TEST_P(OutOfMemory, EveryFailedAllocationGivesAStatusAndLosesNothing) {
  const Case c = GetParam();
  const Operation &op = Operations()[c.op];
  VersionMap after = before;
  op.effect(after);
  int failures = 0, n = 1;
  for (;; ++n) {
    // Bounds the sweep: a failure that fires at every N would otherwise loop forever.
    ASSERT_LT(n, 20000) << "the operation never got through";
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    const std::string work = Fresh();
    int16_t st = 0;
    {
      // The scope ends `f` before the Reset and the checks that read the file again.
      Btr f(ledger::kLength);
      if (op.openFirst) {
        ASSERT_EQ(f.Open(work), 0);
        if (op.seekId != 0) {
          ASSERT_EQ(f.Seek(BOP_GET_EQUAL, Int(op.seekId, 4)), 0);
        }
      }
      // Armed only now, so the open and the seek above are not counted and N refers to the
      // operation alone.
      Arm(n, c.persistent);
      st = op.run(f, work);
      g_armed = false;
      g_injected += g_fired;
      // The operation made fewer than n allocations, so every one it makes has had its turn.
      // Unhindered, it must succeed.
      if (g_fired == 0) {
        ASSERT_EQ(st, 0);
        break;
      }
      // A status of 0 after a failure is allowed, since the failed allocation may have been one
      // that could be done without. The contents must then match `after`.
      if (st != 0) {
        ++failures;
        ASSERT_EQ(st, BSTATUS_IO_ERROR);
      }
    }
    Reset();
    ASSERT_EQ(CheckSound(work, false), std::vector<std::string>{});
    const VersionMap found = Versions(ReadLedger(work));
    // No state in between passes: a bulk insert leaves all 20 records or none.
    ASSERT_EQ(found, st == 0 ? after : before) << "status " << st;
    if (st != 0) {
      Btr f(ledger::kLength);
      if (op.openFirst) {
        ASSERT_EQ(f.Open(work), 0);
        if (op.seekId != 0) {
          ASSERT_EQ(f.Seek(BOP_GET_EQUAL, Int(op.seekId, 4)), 0);
        }
      }
      // Run on the same file with the failures off, which shows that the failed attempt left
      // nothing that blocks the next.
      ASSERT_EQ(op.run(f, work), 0) << "the retry";
    }
  }
  // The last n met no failure, hence n - 1. CaseName reads only the parameter, so the index 0 is a
  // filler.
  std::printf("%s: allocations 1..%d failed in turn, %d gave a status\n", CaseName({c, 0}).c_str(), n - 1,
              failures);
}

INSTANTIATE_TEST_SUITE_P(Sweep, OutOfMemory, ::testing::ValuesIn(AllCases()), CaseName);

class Totals : public ::testing::Environment {
 public:
  void TearDown() override { std::printf("allocation failures injected: %d\n", g_injected); }
};

}  // namespace
}  // namespace korvo::test

int main(int argc, char **argv) {
  using namespace korvo::test;
  // sqlite3_config works only before SQLite is initialized, so this precedes everything that could
  // open a file. The copy keeps the other methods, such as xFree, as they were.
  sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_real);
  sqlite3_mem_methods wrapped = g_real;
  wrapped.xMalloc = Malloc;
  wrapped.xRealloc = Realloc;
  // Without the wrapper no failure would ever fire and every sweep would end at N = 1 looking like
  // a success, so the program stops here.
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapped) != SQLITE_OK) return 3;
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Totals);
  return RUN_ALL_TESTS();
}
