// The writer that the crash test kills. It works on a ledger file through
// BTRCALL: inserts, updates and deletes of single records and, in the other
// modes, batches: through BulkInsert (bulk) or Insert Extended (extended),
// with a checkpoint asked for after nearly every commit, so that kills fall
// on the checkpointer at work too. With extended-at-checkpoint the writer
// kills itself as the checkpointer syncs the file, with extended-at-commit
// as a commit syncs the WAL (its frames written, not yet synced), after a
// number of changes its seed picks. Before each change it writes what it is about to do
// ("B I id version", "B U id version", "B D id", "B M id id ..."), after the
// call returned BSTATUS_SUCCESS it writes "A"; each line goes out in one
// write, so the test sees exactly the changes that were acknowledged.
//   crash_writer FILE SEED single|bulk|extended|extended-at-checkpoint|extended-at-commit
#include <korvo/recmgr_tools.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "fault_vfs.h"
#include "ledger.h"
#include "values.h"
#include "writer_lines.h"

using namespace korvo::test;
using korvo::test::ledger::Rec;

namespace {

void KillHere() { raise(SIGKILL); }

// Insert Extended of `records`, each ledger::kLength bytes, on key 0.
int16_t InsertExtended(Btr &f, const std::vector<uint8_t> &records) {
  const std::size_t count = records.size() / ledger::kLength;
  std::vector<uint8_t> data{static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
  for (std::size_t i = 0; i < count; ++i) {
    data.push_back(static_cast<uint8_t>(ledger::kLength));
    data.push_back(static_cast<uint8_t>(ledger::kLength >> 8));
    const auto at = records.begin() + static_cast<std::ptrdiff_t>(i * ledger::kLength);
    data.insert(data.end(), at, at + static_cast<std::ptrdiff_t>(ledger::kLength));
  }
  auto length = static_cast<uint32_t>(data.size());
  uint8_t key[255] = {};
  return BTRCALL(BOP_INSERT_EXTENDED, f.block, data.data(), &length, key, sizeof key, 0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  const std::string path = argv[1];
  std::mt19937 rng(static_cast<uint32_t>(std::stoul(argv[2])));
  const std::string mode = argv[3];
  const bool bulk = mode != "single", extended = mode.rfind("extended", 0) == 0;
  // In WAL mode only a checkpoint syncs the file itself.
  const std::string name = "/" + path.substr(path.rfind('/') + 1);
  const std::string killAt = mode == "extended-at-checkpoint" ? name : mode == "extended-at-commit" ? name + "-wal" : "";
  if (extended) setenv("KORVO_RECMGR_CHECKPOINT_PAGES", "2", 1);
  // Through the shim from the first open, so that the checkpointer's
  // connections go through it too.
  if (!killAt.empty()) korvo::test::faults::Install();
  const int killAfter = !killAt.empty() ? static_cast<int>(rng() % 24) : -1;

  Btr f(ledger::kLength);
  if (const int16_t st = f.Open(path)) Fail("open", st);
  std::map<uint32_t, uint32_t> versions;  // what the file holds
  for (int16_t st = f.Op(BOP_GET_FIRST); st != BSTATUS_END_OF_FILE; st = f.Op(BOP_GET_NEXT)) {
    Rec r;
    if (st != 0) Fail("read", st);
    if (!Rec::Parse(f.record.data(), &r)) Fail("torn", 0);
    versions[r.id] = r.version;
  }
  Say("R");

  auto pick = [&]() {
    auto it = versions.begin();
    std::advance(it, rng() % versions.size());
    return it->first;
  };
  auto unused = [&]() {
    for (;;) {
      const auto id = static_cast<uint32_t>(1 + rng() % 2000);
      if (!versions.count(id)) return id;
    }
  };
  for (int step = 0; step < 100000; ++step) {
    if (step == killAfter) korvo::test::faults::BeforeFirstSync(killAt, KillHere);
    const auto dice = static_cast<uint32_t>(rng() % 10);
    if (bulk && (dice == 0 || (extended && dice == 1)) && versions.size() < 600) {
      std::vector<uint8_t> batch;
      std::string line = "B M";
      std::map<uint32_t, uint32_t> added;
      for (auto n = static_cast<uint32_t>(1 + rng() % 40); n > 0; --n) {
        uint32_t id = unused();
        while (added.count(id)) id = unused();
        added[id] = 1;
        Rec r;
        r.id = id;
        r.version = 1;
        const auto b = r.Bytes();
        batch.insert(batch.end(), b.begin(), b.end());
        line += " " + std::to_string(id);
      }
      Say(line);
      std::size_t failed = 0;
      if (extended) {
        if (const int16_t st = InsertExtended(f, batch)) Fail("insert extended", st);
      } else if (const int16_t st = korvo::recmgr::BulkInsert(f.block, batch.data(), added.size(), &failed)) {
        Fail("bulk", st);
      }
      versions.insert(added.begin(), added.end());
    } else if (versions.size() < 40 || (dice < 4 && versions.size() < 600)) {
      Rec r;
      r.id = unused();
      r.version = 1;
      Say("B I " + std::to_string(r.id) + " 1");
      if (const int16_t st = f.Insert(r.Bytes(), static_cast<int8_t>(rng() % 3))) Fail("insert", st);
      versions[r.id] = 1;
    } else {
      Rec r;
      r.id = pick();
      if (const int16_t st = f.Seek(BOP_GET_EQUAL, Int(r.id, 4), 0)) Fail("seek", st);
      if (dice < 8) {
        r.version = versions[r.id] + 1;
        Say("B U " + std::to_string(r.id) + " " + std::to_string(r.version));
        if (const int16_t st = f.Update(r.Bytes())) Fail("update", st);
        versions[r.id] = r.version;
      } else {
        Say("B D " + std::to_string(r.id));
        if (const int16_t st = f.Op(BOP_DELETE)) Fail("delete", st);
        versions.erase(r.id);
      }
    }
    Say("A");
  }
  return 0;
}
