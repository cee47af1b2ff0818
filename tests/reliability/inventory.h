// Reading a ledger file back whole, and checking that it is sound.
#ifndef KORVO_TESTS_RELIABILITY_INVENTORY_H
#define KORVO_TESTS_RELIABILITY_INVENTORY_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ledger.h"
#include "support.h"

namespace korvo::test {

struct Inventory {
  int16_t openStatus = 0;
  std::map<uint32_t, ledger::Rec> records;  // by id, along key 0
  std::vector<std::string> problems;        // torn records, paths that disagree
};

// Opens the file, walks key 0 forwards, keys 1 and 2 and the physical order,
// and closes it again. Every path must hold the same records, each whole.
Inventory ReadLedger(const std::string &path);

// The record manager's check and, where it is built and `withTool`,
// `korvo check`; the problems they report (empty when the file is sound).
std::vector<std::string> CheckSound(const std::string &path, bool withTool = true);

// One ledger record, and `count` of them from `firstId` back to back (a
// batch for BulkInsert).
std::vector<uint8_t> LedgerRecord(uint32_t id, uint32_t version);
std::vector<uint8_t> LedgerBatch(uint32_t firstId, uint32_t count, uint32_t version);

// Opens the file on `f` and reads every record along `key` from `first`
// with `step`: BSTATUS_SUCCESS at the end of file, 99 (no status of ours)
// when a read reported success with bytes that are not a whole record,
// otherwise the status that stopped it.
int16_t ReadWhole(Btr &f, const std::string &path, int8_t key, uint16_t first, uint16_t step);

// The ids and versions, for comparing with what a test expects.
std::map<uint32_t, uint32_t> Versions(const Inventory &inv);

}  // namespace korvo::test

#endif  // KORVO_TESTS_RELIABILITY_INVENTORY_H
