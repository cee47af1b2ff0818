/*
 * Puts competing writers and checking readers on one file. A writer draws ids from a seeded
 * generator, inserts or updates each until the operation is acknowledged, and counts the
 * acknowledgements per id, so that the totals it says at the end can be held against the counters
 * in the file. A reader opens the file read-only and cycles through six walks until the stop file
 * exists. Both report through `say` and return 1 at the first status or record they don't accept.
 */
#include "worker.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <random>

#include "ledger.h"
#include "values.h"

namespace korvo::test {

using ledger::Rec;

int RunWriter(const std::string &path, uint32_t worker, uint32_t seed, int rounds, uint32_t lo, uint32_t hi,
              const Say &say) {
  Btr f(ledger::kLength);
  if (const int16_t st = f.Open(path)) {
    say("E open " + std::to_string(st));
    return 1;
  }
  std::mt19937 rng(seed);
  std::map<uint32_t, int> acked;
  int conflicts = 0, busy = 0, lostInserts = 0;
  for (int round = 0; round < rounds; ++round) {
    // Both ends are included: lo 10 and hi 14 give 10 + rng() % 5, so 10 to 14. The divisor must
    // not be 0, so [lo, hi] may not span all 32-bit values.
    const auto id = static_cast<uint32_t>(lo + rng() % (hi - lo + 1));
    for (int attempt = 0;; ++attempt) {
      if (attempt > 1000) {
        say("E starved " + std::to_string(id));
        return 1;
      }
      int16_t st = f.Seek(BOP_GET_EQUAL, Int(id, 4));
      Rec r;
      if (st == BSTATUS_KEY_NOT_FOUND) {
        r.id = id;
        r.creator = worker;
        r.counters[worker] = 1;
        r.version = 1;
        st = f.Insert(r.Bytes());
        if (st == 0) {
          say("N " + std::to_string(id));
          ++acked[id];
          break;
        }
        // The next attempt's Seek should find the record the other worker inserted, and so take
        // the update branch.
        if (st == BSTATUS_DUPLICATE_KEY) {
          ++lostInserts;
          continue;
        }
      } else if (st == 0) {
        if (!Rec::Parse(f.record.data(), &r)) {
          say("E torn " + std::to_string(id));
          return 1;
        }
        // A pause between reading and writing lets the others in.
        usleep(static_cast<useconds_t>(rng() % 400));
        ++r.counters[worker];
        r.version = r.Total();
        st = f.Update(r.Bytes());
        if (st == 0) {
          ++acked[id];
          break;
        }
      }
      // The status may come from the Seek, the Insert or the Update. Each retry starts again at
      // the Seek, so the increment goes onto a fresh copy, not onto the stale one.
      if (st == BSTATUS_CONFLICT) {
        ++conflicts;
      } else if (st == BSTATUS_FILE_IN_USE) {
        ++busy;
      } else {
        say("E write " + std::to_string(st));
        return 1;
      }
    }
  }
  for (const auto &[id, n] : acked) say("C " + std::to_string(id) + " " + std::to_string(n));
  say("S " + std::to_string(conflicts) + " " + std::to_string(busy) + " " + std::to_string(lostInserts));
  return 0;
}

int RunReader(const std::string &path, const std::string &stop, const Say &say) {
  Btr f(ledger::kLength);
  if (const int16_t st = f.Open(path, BOPEN_READ_ONLY)) {
    say("E open " + std::to_string(st));
    return 1;
  }
  struct Path {
    uint16_t first, next;
    int8_t key;
  };
  const Path paths[] = {{BOP_GET_FIRST, BOP_GET_NEXT, 0}, {BOP_GET_LAST, BOP_GET_PREVIOUS, 1},
                        {BOP_GET_FIRST, BOP_GET_NEXT, 2}, {BOP_STEP_LAST, BOP_STEP_PREVIOUS, 0},
                        {BOP_GET_LAST, BOP_GET_PREVIOUS, 0}, {BOP_STEP_FIRST, BOP_STEP_NEXT, 0}};
  long reads = 0;
  // The stop file is looked for between walks, so a walk under way runs to its end first.
  for (std::size_t i = 0; access(stop.c_str(), F_OK) != 0; ++i) {
    const Path &p = paths[i % std::size(paths)];
    int16_t st = f.Op(p.first, p.key);
    for (; st == 0; st = f.Op(p.next, p.key)) {
      Rec r;
      if (!Rec::Parse(f.record.data(), &r)) {
        say("E torn " + std::to_string(ledger::Load32(f.record.data())));
        return 1;
      }
      // The key buffer holds the key of the record handed back.
      if (p.key == 0 && p.first < BOP_STEP_FIRST && std::memcmp(f.key, f.record.data(), 4) != 0) {
        say("E key " + std::to_string(r.id));
        return 1;
      }
      ++reads;
    }
    if (st != BSTATUS_END_OF_FILE) {
      say("E read " + std::to_string(st));
      return 1;
    }
  }
  say("V " + std::to_string(reads));
  return 0;
}

}  // namespace korvo::test
