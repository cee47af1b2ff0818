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

Books Read(const std::string &path) {
  Books out;
  Btr f(transfer::kLength);
  if (const int16_t st = f.Open(path)) {
    out.problem = "open " + std::to_string(st);
    return out;
  }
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
  if (st != BSTATUS_END_OF_FILE) out.problem = "walk " + std::to_string(st);
  if (expected != transfer::kAccounts + 1) out.problem = std::to_string(expected) + " records";
  return out;
}

TEST(TransferCrash, EveryTransferIsWholeInBothFilesAcrossKills) {
  TempDir dir;
  const std::string paths[2] = {dir.File("a.btr"), dir.File("b.btr")};
  for (const std::string &p : paths) {
    ASSERT_EQ(CreateFile(p, transfer::Spec()), 0);
    Btr f(transfer::kLength);
    ASSERT_EQ(f.Open(p), 0);
    ASSERT_EQ(f.Insert(transfer::Record(0, 0)), 0);
    for (uint32_t id = 1; id <= transfer::kAccounts; ++id) ASSERT_EQ(f.Insert(transfer::Record(id, transfer::kOpening)), 0);
  }
  const int64_t total = 2 * int64_t{transfer::kAccounts} * transfer::kOpening;
  std::mt19937 rng(static_cast<uint32_t>(std::random_device{}()));
  const auto seed = static_cast<uint32_t>(rng());
  SCOPED_TRACE("seed " + std::to_string(seed));
  rng.seed(seed);

  int64_t acked = 0;
  int kills = 0, inFlightApplied = 0, inFlightAbsent = 0;
  for (int round = 0; round < Kills(); ++round) {
    Child writer(KORVO_TRANSFER_WRITER, {paths[0], paths[1], std::to_string(rng())});
    ASSERT_TRUE(writer.WaitForLine("R", std::chrono::seconds(20)));
    // An End syncs several times: most kills fall inside one.
    writer.ReadFor(std::chrono::milliseconds(1 + rng() % 80));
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
    Books books[2];
    for (int i = 0; i < 2; ++i) {
      const std::vector<std::string> problems = CheckSound(paths[i], false);
      ASSERT_TRUE(problems.empty()) << "after kill " << kills << ": " << problems.front();
      books[i] = Read(paths[i]);
      ASSERT_EQ(books[i].problem, "") << "after kill " << kills;
    }
    const int64_t count = books[0].count;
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
  EXPECT_GT(acked, Kills() / 4) << "the kills should fall among many transfers";
}

}  // namespace
}  // namespace korvo::test
