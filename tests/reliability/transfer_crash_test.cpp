// Kills a writer that moves amounts between two files in transactions, at
// random moments, many of them inside End. After every kill both files are
// sound, every acknowledged transfer is there, the one in flight is there in
// both files or in neither, and the totals add up. KORVO_TRANSFER_KILLS sets
// the number of kills (default 120).
#include <gtest/gtest.h>
#include <korvo/btrcall.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdlib.h>

#include "child.h"
#include "inventory.h"
#include "transfer.h"

namespace korvo::test {
namespace {

int Kills() {
  const char *env = std::getenv("KORVO_TRANSFER_KILLS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 120;
}

struct Books {
  int64_t count = -1;  // record 0
  int64_t total = 0;   // the accounts
  std::string problem;
};

// Walks the file through a block that may have been open for long.
Books Walk(Btr &f) {
  Books out;
  uint32_t expected = 0;
  int16_t st = f.Op(BOP_GET_FIRST);
  for (; st == 0; st = f.Op(BOP_GET_NEXT), ++expected) {
    const uint32_t id = f.record[0] | f.record[1] << 8 | f.record[2] << 16 | static_cast<uint32_t>(f.record[3]) << 24;
    if (id != expected) out.problem = "record " + std::to_string(expected) + " missing";
    if (id == 0) {
      out.count = transfer::Amount(f.record);
    } else {
      out.total += transfer::Amount(f.record);
    }
  }
  if (st != BSTATUS_END_OF_FILE) {
    out.problem = "walk " + std::to_string(st);
  } else if (expected != transfer::kAccounts + 1) {
    out.problem = std::to_string(expected) + " records";
  }
  return out;
}

Books Read(const std::string &path) {
  Btr f(transfer::kLength);
  if (const int16_t st = f.Open(path)) {
    Books out;
    out.problem = "open " + std::to_string(st);
    return out;
  }
  return Walk(f);
}

void MakeAccounts(const std::string &path) {
  ASSERT_EQ(CreateFile(path, transfer::Spec()), 0);
  Btr f(transfer::kLength);
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Insert(transfer::Record(0, 0)), 0);
  for (uint32_t id = 1; id <= transfer::kAccounts; ++id) ASSERT_EQ(f.Insert(transfer::Record(id, transfer::kOpening)), 0);
}

TEST(TransferCrash, EveryTransferIsWholeInBothFilesAcrossKills) {
  TempDir dir;
  const std::string paths[2] = {dir.File("a.btr"), dir.File("b.btr")};
  for (const std::string &p : paths) ASSERT_NO_FATAL_FAILURE(MakeAccounts(p));
  // Open all along, in this process: it must see each kill's outcome as a
  // new opener does, without opening again.
  Btr held[2] = {Btr(transfer::kLength), Btr(transfer::kLength)};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(held[i].Open(paths[i]), 0);
  const int64_t total = 2 * int64_t{transfer::kAccounts} * transfer::kOpening;
  std::mt19937 rng(static_cast<uint32_t>(std::random_device{}()));
  const auto seed = static_cast<uint32_t>(rng());
  SCOPED_TRACE("seed " + std::to_string(seed));
  rng.seed(seed);

  int64_t acked = 0;
  int kills = 0, inFlightApplied = 0, inFlightAbsent = 0;
  for (int round = 0; round < Kills(); ++round) {
    Child writer(KORVO_TRANSFER_WRITER, {paths[0], paths[1], std::to_string(rng())});
    ASSERT_TRUE(writer.WaitForLine("R", std::chrono::seconds(120)));
    // Killed as the Nth transfer of the round goes into End (it syncs
    // several times: most kills fall inside one) or just after it was
    // acknowledged, into the next transfer's updates. Counted, not timed: a
    // slow machine kills at the same points.
    const int64_t nth = acked + 1 + static_cast<int64_t>(rng() % 6);
    const std::string trigger = (rng() % 3 == 0 ? "A " : "B ") + std::to_string(nth);
    ASSERT_TRUE(writer.WaitForLine(trigger, std::chrono::seconds(120))) << "the writer never wrote " << trigger;
    writer.Kill();
    ++kills;
    int64_t inFlight = 0;
    for (const std::string &line : writer.lines()) {
      std::istringstream in(line);
      std::string tag;
      int64_t n = 0;
      in >> tag >> n;
      ASSERT_NE(tag, "E") << line;
      if (tag == "B") inFlight = n;
      if (tag == "A") acked = n, inFlight = 0;
    }
    Books seen[2] = {Walk(held[0]), Walk(held[1])};
    for (const Books &b : seen) ASSERT_EQ(b.problem, "") << "after kill " << kills << ", by the open blocks";
    ASSERT_EQ(seen[0].count, seen[1].count) << "after kill " << kills << ": the open blocks see half a transfer";
    ASSERT_EQ(seen[0].total + seen[1].total, total) << "after kill " << kills << ", by the open blocks";
    Books books[2];
    for (int i = 0; i < 2; ++i) {
      const std::vector<std::string> problems = CheckSound(paths[i], false);
      ASSERT_TRUE(problems.empty()) << "after kill " << kills << ": " << problems.front();
      books[i] = Read(paths[i]);
      ASSERT_EQ(books[i].problem, "") << "after kill " << kills;
    }
    const int64_t count = books[0].count;
    ASSERT_EQ(seen[0].count, count) << "after kill " << kills << ": the open blocks and a new open disagree";
    ASSERT_EQ(books[0].count, books[1].count) << "after kill " << kills << ": a transfer is in one file only";
    ASSERT_EQ(books[0].total + books[1].total, total) << "after kill " << kills;
    if (count == acked) {
      if (inFlight != 0) ++inFlightAbsent;
    } else {
      ASSERT_TRUE(inFlight != 0 && count == inFlight)
          << "after kill " << kills << ": acknowledged " << acked << ", found " << count;
      ++inFlightApplied;
      acked = count;
    }
  }
  std::printf("kills: %d, transfers acknowledged: %lld, in flight at the kill: %d applied, %d absent\n", kills,
              static_cast<long long>(acked), inFlightApplied, inFlightAbsent);
}

// A writer stops itself inside End with b's part committed and a's not
// (korvo_worker stopped-end). This process has both files open from
// before; what it reads of them must never be b's part alone, neither while
// the writer is stopped nor once it is killed or goes on.
struct StoppedEnd {
  const char *name;
  bool killed;      // else continued
  int64_t count;    // the transfers both files then hold
};

class StoppedEndTest : public ::testing::TestWithParam<StoppedEnd> {};

TEST_P(StoppedEndTest, AReaderWithTheFilesOpenNeverSeesOneFilesPartAlone) {
  const StoppedEnd &c = GetParam();
  setenv("KORVO_RECMGR_BUSY_MS", "300", 1);  // the reader's wait for the stopped End
  TempDir dir;
  const std::string a = dir.File("a.btr"), b = dir.File("b.btr");
  for (const std::string *p : {&a, &b}) ASSERT_NO_FATAL_FAILURE(MakeAccounts(*p));
  Btr fa(transfer::kLength), fb(transfer::kLength);
  ASSERT_EQ(fa.Open(a), 0);
  ASSERT_EQ(fb.Open(b), 0);
  ASSERT_EQ(Walk(fb).count, 0);  // warm: a reader that has read the file before

  Child writer(KORVO_WORKER, {a, "stopped-end", b});
  ASSERT_TRUE(writer.WaitForLine("P", std::chrono::seconds(20))) << "the writer never reached End";
  // b's part is committed, its intent not: a read of b waits for the End,
  // then gives up with 85, and reads nothing of it.
  const Books whileStopped = Walk(fb);
  if (whileStopped.problem.empty()) {
    EXPECT_EQ(whileStopped.count, 0) << "b's part seen before the End";
  } else {
    EXPECT_EQ(whileStopped.problem, "walk " + std::to_string(BSTATUS_FILE_IN_USE));
  }
  EXPECT_EQ(Walk(fa).count, 0);
  if (c.killed) {
    writer.Kill();
  } else {
    writer.Continue();
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_EQ(writer.lines().back(), "A 0");
  }
  const Books after[2] = {Walk(fa), Walk(fb)};
  for (const Books &books : after) {
    EXPECT_EQ(books.problem, "");
    EXPECT_EQ(books.count, c.count);
  }
  EXPECT_EQ(after[0].total + after[1].total, 2 * int64_t{transfer::kAccounts} * transfer::kOpening);
  unsetenv("KORVO_RECMGR_BUSY_MS");
}

INSTANTIATE_TEST_SUITE_P(TransferCrash, StoppedEndTest,
                         ::testing::Values(StoppedEnd{"KilledThereLeavesNone", true, 0},
                                           StoppedEnd{"ContinuedCommitsBoth", false, 1}),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace korvo::test
