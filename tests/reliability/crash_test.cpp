// Kills a writer with SIGKILL at random moments, or lets it kill itself at
// a step: as its checkpointer syncs the file, as a commit syncs the WAL. After every kill the file opens, is
// sound, holds every change the writer acknowledged, and of the one change
// in flight holds all or nothing. KORVO_CRASH_KILLS sets the number of kills
// per test (default 60) for longer runs.
#include <gtest/gtest.h>
#include <korvo/btrcall.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>

#include "child.h"
#include "inventory.h"

namespace korvo::test {
namespace {

int Kills() {
  const char *env = std::getenv("KORVO_CRASH_KILLS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 60;
}

// What the writer said: the acknowledged state, and the change in flight.
struct Ledger {
  std::map<uint32_t, uint32_t> acked;
  std::map<uint32_t, uint32_t> ifApplied;  // acked with the change in flight done
  bool inFlight = false;
  int acknowledged = 0;
  std::string error;

  void Follow(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
      std::istringstream in(line);
      std::string tag, op;
      in >> tag >> op;
      if (tag == "B") {
        ifApplied = acked;
        uint32_t id = 0, version = 0;
        if (op == "I" || op == "U") {
          in >> id >> version;
          ifApplied[id] = version;
        } else if (op == "D") {
          in >> id;
          ifApplied.erase(id);
        } else if (op == "M") {
          while (in >> id) ifApplied[id] = 1;
        }
        inFlight = true;
      } else if (tag == "A") {
        acked = ifApplied;
        inFlight = false;
        ++acknowledged;
      } else if (tag == "E") {
        error = line;
      }
    }
  }
};

std::string Describe(const std::map<uint32_t, uint32_t> &a, const std::map<uint32_t, uint32_t> &b) {
  std::string out;
  for (const auto &[id, v] : a)
    if (!b.count(id) || b.at(id) != v)
      out += " id " + std::to_string(id) + " v" + std::to_string(v) + " vs " +
             (b.count(id) ? "v" + std::to_string(b.at(id)) : std::string("missing"));
  for (const auto &[id, v] : b)
    if (!a.count(id)) out += " id " + std::to_string(id) + " unexpected v" + std::to_string(v);
  return out;
}

class CrashSafety : public ::testing::TestWithParam<const char *> {};

TEST_P(CrashSafety, NothingAcknowledgedIsLostAndNothingElseIsHalfThere) {
  TempDir dir;
  const std::string path = dir.File("ledger.btr");
  ASSERT_EQ(CreateFile(path, ledger::Spec()), 0);
  std::mt19937 rng(static_cast<uint32_t>(std::random_device{}()));
  const auto seed = static_cast<uint32_t>(rng());
  SCOPED_TRACE("seed " + std::to_string(seed));
  rng.seed(seed);

  Ledger ledger;
  int kills = 0, inFlightApplied = 0, inFlightAbsent = 0;
  const int wanted = Kills();
  for (int round = 0; round < wanted; ++round) {
    Child writer(KORVO_CRASH_WRITER, {path, std::to_string(rng()), GetParam()});
    if (std::string(GetParam()).find("-at-") != std::string::npos) {
      ASSERT_EQ(writer.Wait(), -SIGKILL) << "the writer ended before the step it kills itself at";
    } else if (rng() % 8 != 0) {
      // Most kills land among the writes, after a number of them counted (a
      // wall-clock window would hold none on a loaded machine), anywhere in
      // the next; some while the writer opens the file.
      ASSERT_TRUE(writer.WaitForCount("A", 1 + rng() % 24, std::chrono::seconds(60)))
          << "the writer acknowledged too few writes";
      writer.ReadFor(std::chrono::milliseconds(rng() % 8));  // anywhere in the writes that follow
      writer.Kill();
    } else {
      writer.ReadFor(std::chrono::milliseconds(rng() % 10));
      writer.Kill();
    }
    ++kills;
    ledger.Follow(writer.lines());
    ASSERT_EQ(ledger.error, "") << "the writer met a status it should not";

    const std::vector<std::string> problems = CheckSound(path);
    ASSERT_TRUE(problems.empty()) << "after kill " << kills << ": " << problems.front();
    const Inventory inv = ReadLedger(path);
    ASSERT_TRUE(inv.problems.empty()) << "after kill " << kills << ": " << inv.problems.front();
    const auto found = Versions(inv);
    if (found == ledger.acked) {
      if (ledger.inFlight) ++inFlightAbsent;
    } else {
      ASSERT_TRUE(ledger.inFlight && found == ledger.ifApplied)
          << "after kill " << kills << ", acknowledged vs found:" << Describe(ledger.acked, found);
      ++inFlightApplied;
      ledger.acked = found;
    }
    ledger.inFlight = false;
  }
  std::printf("kills survived: %d, changes acknowledged: %d, in flight at the kill: %d applied, %d absent, "
              "records at the end: %zu\n",
              kills, ledger.acknowledged, inFlightApplied, inFlightAbsent, ledger.acked.size());
  EXPECT_GT(ledger.acknowledged, wanted / 2) << "the kills should fall among many writes";
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashSafety,
                         ::testing::Values("single", "bulk", "extended", "extended-at-checkpoint",
                                           "extended-at-commit"));

}  // namespace
}  // namespace korvo::test
