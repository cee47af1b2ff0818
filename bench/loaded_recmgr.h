// A build of the record manager apart from the one the benchmarks link (a
// module of the bench's build: without the trace, with the other lock),
// loaded beside it on its own copy of everything, and a position block
// driven through its BTRCALL.
#ifndef KORVO_BENCH_LOADED_RECMGR_H
#define KORVO_BENCH_LOADED_RECMGR_H

#include <cstdint>
#include <string>
#include <vector>

#include "company_data.h"
#include "pairs.h"

namespace korvo::bench {

using Btrcall = int16_t (*)(uint16_t, void *, void *, uint32_t *, void *, uint8_t, int8_t);

// The BTRCALL of the module at `path`, loaded once per path.
Btrcall LoadRecmgr(const std::string &path);

class LoadedBlock {
 public:
  LoadedBlock(Btrcall call, const std::string &path);
  ~LoadedBlock();
  LoadedBlock(const LoadedBlock &) = delete;
  LoadedBlock &operator=(const LoadedBlock &) = delete;

  int16_t Op(uint16_t op);
  // Get Equal on the code of record `i`; fails the run unless it is found.
  void GetEqualOf(uint64_t i);
  // Get First, then Get Next to the end of n records, by CPU time.
  Side Scan(std::size_t n);
  // Get Equal on the codes of `picks`, kPointBatch a unit, by CPU time.
  Side GetEqualBatch(const std::vector<uint64_t> &picks);

 private:
  Btrcall call_;
  uint8_t block_[KORVO_POS_BLOCK_SIZE] = {};
  uint8_t record_[kRecLen] = {};
  uint8_t key_[255] = {};
  uint32_t length_ = 0;
};

}  // namespace korvo::bench

#endif  // KORVO_BENCH_LOADED_RECMGR_H
