/*
 * Reads a ledger file back along several access paths and gathers what is wrong with it as text,
 * so a caller can compare the list with an empty one. Key 0 is the reference: its walk fills the
 * record map, and the other walks are measured against its count. The same record layout also
 * serves to build single records and batches, and a plain read that reports a status instead of a
 * list.
 */
#include "inventory.h"

#include <korvo/recmgr_tools.h>

#include <cstdio>
#include <memory>

#include "values.h"

namespace korvo::test {
namespace {

// Walks one path; the ids in the order met. Stops at any status but
// BSTATUS_SUCCESS.
std::vector<uint32_t> Walk(Btr &f, uint16_t first, uint16_t next, int8_t key, Inventory *inv, bool keep) {
  std::vector<uint32_t> ids;
  int16_t st = f.Op(first, key);
  // A cycle in a damaged file must not hang the walk.
  for (std::size_t guard = 0; st == 0 && guard < 1000000; ++guard, st = f.Op(next, key)) {
    ledger::Rec r;
    if (!ledger::Rec::Parse(f.record.data(), &r)) {
      // A torn record is noted and left out of the ids, so the walk goes on but its path also
      // comes out one short in the count comparison.
      inv->problems.push_back("torn record on path " + std::to_string(key) + " at id " +
                              std::to_string(ledger::Load32(f.record.data())));
      continue;
    }
    ids.push_back(r.id);
    if (keep) inv->records[r.id] = r;
  }
  // A walk cut off by the guard still has status 0 here, so a cycle is reported too.
  if (st != BSTATUS_END_OF_FILE)
    inv->problems.push_back("path " + std::to_string(key) + " ended with status " + std::to_string(st));
  return ids;
}

}  // namespace

Inventory ReadLedger(const std::string &path) {
  Inventory inv;
  Btr f(ledger::kLength);
  inv.openStatus = f.Open(path, BOPEN_READ_ONLY);
  if (inv.openStatus != 0) {
    inv.problems.push_back("open gave " + std::to_string(inv.openStatus));
    return inv;
  }
  const auto ids = Walk(f, BOP_GET_FIRST, BOP_GET_NEXT, 0, &inv, true);
  // Key 0 is a signed integer key, so ids compare as int32_t: 0xFFFFFFFF is -1 and belongs before
  // 0. Equal neighbours count as out of order because the key is unique.
  for (std::size_t i = 1; i < ids.size(); ++i)
    if (static_cast<int32_t>(ids[i - 1]) >= static_cast<int32_t>(ids[i]))
      inv.problems.push_back("key 0 out of order at id " + std::to_string(ids[i]));
  const std::size_t n = ids.size();
  struct Path {
    uint16_t first, next;
    int8_t key;
  };
  for (const Path &p : {Path{BOP_GET_LAST, BOP_GET_PREVIOUS, 0}, Path{BOP_GET_FIRST, BOP_GET_NEXT, 1},
                        Path{BOP_GET_LAST, BOP_GET_PREVIOUS, 2}, Path{BOP_STEP_FIRST, BOP_STEP_NEXT, 0}}) {
    const std::size_t m = Walk(f, p.first, p.next, p.key, &inv, false).size();
    if (m != n)
      inv.problems.push_back("path " + std::to_string(p.first) + "/" + std::to_string(p.key) + " holds " +
                             std::to_string(m) + " records, key 0 " + std::to_string(n));
  }
  return inv;
}

std::vector<std::string> CheckSound(const std::string &path, bool withTool) {
  std::vector<std::string> problems;
  // A failing status must leave at least one entry, since callers take an empty list to mean
  // sound.
  if (const int16_t st = korvo::recmgr::CheckFile(path, &problems); st != 0 && problems.empty())
    problems.push_back("CheckFile gave " + std::to_string(st) + " and no reason");
#ifdef KORVO_TOOL
  if (!withTool) return problems;
  const std::string cmd = std::string(KORVO_TOOL) + " check '" + path + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p.get())) out += buf;
  // Releasing the pointer first keeps its deleter from closing the stream a second time. A popen
  // that failed gives -1 and is reported as a problem.
  const int rc = p ? pclose(p.release()) : -1;
  if (rc != 0) problems.push_back("korvo check exited " + std::to_string(rc) + ": " + out);
#else
  (void)withTool;
#endif
  return problems;
}

std::map<uint32_t, uint32_t> Versions(const Inventory &inv) {
  std::map<uint32_t, uint32_t> v;
  for (const auto &[id, r] : inv.records) v[id] = r.version;
  return v;
}

// Counters and creator stay zero, so equal arguments give identical bytes.
std::vector<uint8_t> LedgerRecord(uint32_t id, uint32_t version) {
  ledger::Rec r;
  r.id = id;
  r.version = version;
  return r.Bytes();
}

std::vector<uint8_t> LedgerBatch(uint32_t firstId, uint32_t count, uint32_t version) {
  std::vector<uint8_t> batch;
  // For firstId 5 and count 3 this appends ids 5, 6 and 7, 192 bytes in all.
  for (uint32_t id = firstId; id < firstId + count; ++id) {
    const auto r = LedgerRecord(id, version);
    batch.insert(batch.end(), r.begin(), r.end());
  }
  return batch;
}

int16_t ReadWhole(Btr &f, const std::string &path, int8_t key, uint16_t first, uint16_t step) {
  if (const int16_t st = f.Open(path)) return st;
  int16_t st = f.Op(first, key);
  for (; st == 0; st = f.Op(step, key)) {
    ledger::Rec r;
    if (!ledger::Rec::Parse(f.record.data(), &r)) return 99;
  }
  return st == BSTATUS_END_OF_FILE ? int16_t{0} : st;
}

}  // namespace korvo::test
