// Several processes (and threads) increment counters in the same records at
// once, on ranges of ids that are disjoint or shared, while a reader walks
// the file. At the end every acknowledged increment is in its record, no
// record was inserted twice, every conflict was BSTATUS_CONFLICT or
// BSTATUS_FILE_IN_USE, and the reader never met a record that was half one write and half another.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "child.h"
#include "inventory.h"
#include "worker.h"

namespace korvo::test {
namespace {

struct Range {
  uint32_t lo, hi;
};

struct Scenario {
  const char *name;
  std::vector<Range> writers;  // one per writer; writer w increments counter w
  bool reader;
  bool threads;  // writers as threads of this process instead of processes
};

// What the writers said, put together.
struct Tally {
  std::map<uint32_t, std::map<uint32_t, int>> acked;  // id -> worker -> increments
  std::map<uint32_t, std::vector<uint32_t>> inserters;
  int conflicts = 0, busy = 0, lostInserts = 0;
  long reads = 0;
  std::vector<std::string> errors;

  void Add(uint32_t worker, const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
      std::istringstream in(line);
      std::string tag;
      in >> tag;
      uint32_t id = 0;
      if (tag == "N" && in >> id) {
        inserters[id].push_back(worker);
      } else if (tag == "C") {
        int n = 0;
        in >> id >> n;
        acked[id][worker] += n;
      } else if (tag == "S") {
        int a = 0, b = 0, c = 0;
        in >> a >> b >> c;
        conflicts += a;
        busy += b;
        lostInserts += c;
      } else if (tag == "V") {
        long n = 0;
        in >> n;
        reads += n;
      } else if (tag == "E") {
        errors.push_back("worker " + std::to_string(worker) + ": " + line);
      }
    }
  }
};

class Concurrency : public ::testing::TestWithParam<Scenario> {};

TEST_P(Concurrency, EveryAcknowledgedWriteIsKeptAndNoReadIsTorn) {
  const Scenario &sc = GetParam();
  TempDir dir;
  const std::string path = dir.File("shared.btr");
  ASSERT_EQ(CreateFile(path, ledger::Spec()), 0);
  // Short waits, so that writers also meet BSTATUS_FILE_IN_USE and must
  // retry.
  setenv("KORVO_RECMGR_BUSY_MS", "30", 1);
  constexpr int kRounds = 300;
  Tally tally;
  std::vector<std::unique_ptr<Child>> children;
  std::unique_ptr<Child> reader;
  const std::string stop = dir.File("stop");
  if (sc.reader) {
    reader = std::make_unique<Child>(KORVO_WORKER, std::vector<std::string>{path, "reader", stop});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // reading before the first write
  }
  if (sc.threads) {
    std::vector<std::vector<std::string>> said(sc.writers.size());
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < sc.writers.size(); ++w)
      threads.emplace_back([&, w] {
        RunWriter(path, w, 7 + w, kRounds, sc.writers[w].lo, sc.writers[w].hi,
                  [&, w](const std::string &line) { said[w].push_back(line); });
      });
    for (auto &t : threads) t.join();
    for (uint32_t w = 0; w < sc.writers.size(); ++w) tally.Add(w, said[w]);
  } else {
    for (uint32_t w = 0; w < sc.writers.size(); ++w)
      children.push_back(std::make_unique<Child>(
          KORVO_WORKER, std::vector<std::string>{path, "writer", std::to_string(w), std::to_string(7 + w),
                                                 std::to_string(kRounds), std::to_string(sc.writers[w].lo),
                                                 std::to_string(sc.writers[w].hi)}));
    for (uint32_t w = 0; w < children.size(); ++w) {
      EXPECT_EQ(children[w]->Wait(), 0) << "writer " << w;
      tally.Add(w, children[w]->lines());
    }
  }
  if (reader) {
    std::ofstream{stop};
    EXPECT_EQ(reader->Wait(), 0);
    tally.Add(99, reader->lines());
    EXPECT_GT(tally.reads, 0);
  }
  unsetenv("KORVO_RECMGR_BUSY_MS");
  ASSERT_EQ(tally.errors, std::vector<std::string>{});

  ASSERT_EQ(CheckSound(path), std::vector<std::string>{});
  const Inventory inv = ReadLedger(path);
  ASSERT_EQ(inv.problems, std::vector<std::string>{});
  int increments = 0;
  for (const auto &[id, byWorker] : tally.acked) {
    SCOPED_TRACE("id " + std::to_string(id));
    ASSERT_TRUE(inv.records.count(id)) << "an acknowledged record is missing";
    const ledger::Rec &r = inv.records.at(id);
    for (uint32_t w = 0; w < ledger::kWorkers; ++w) {
      const int want = byWorker.count(w) ? byWorker.at(w) : 0;
      EXPECT_EQ(static_cast<int>(r.counters[w]), want) << "worker " << w << "'s increments";
      increments += want;
    }
    ASSERT_EQ(tally.inserters[id].size(), 1u) << "inserted by more than one, or by none";
    EXPECT_EQ(r.creator, tally.inserters[id][0]);
  }
  EXPECT_EQ(inv.records.size(), tally.acked.size()) << "records nobody acknowledged";
  EXPECT_EQ(increments, kRounds * static_cast<int>(sc.writers.size()));
  std::printf("%s: %d increments kept, %d conflicts (80), %d waits given up (85), %d lost insert races, "
              "%ld records read whole\n",
              sc.name, increments, tally.conflicts, tally.busy, tally.lostInserts, tally.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, Concurrency,
    ::testing::Values(Scenario{"TwoDisjoint", {{1, 40}, {41, 80}}, false, false},
                      Scenario{"TwoOverlapping", {{1, 25}, {1, 25}}, false, false},
                      Scenario{"FourDisjoint", {{1, 20}, {21, 40}, {41, 60}, {61, 80}}, false, false},
                      Scenario{"FourOverlapping", {{1, 12}, {1, 12}, {6, 20}, {6, 20}}, true, false},
                      Scenario{"OneWriterAndAReader", {{1, 60}}, true, false},
                      Scenario{"TwoThreadsOverlapping", {{1, 10}, {1, 10}}, false, true}),
    [](const ::testing::TestParamInfo<Scenario> &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace korvo::test
