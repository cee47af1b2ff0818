// Our side of the benchmarks: a position block with its buffers, driven
// through BTRCALL exactly as a program would.
#ifndef KORVO_BENCH_BTR_BLOCK_H
#define KORVO_BENCH_BTR_BLOCK_H

#include <korvo/btrcall.h>

#include <cstring>
#include <string>

#include "company_data.h"

namespace korvo::bench {

struct BtrBlock {
  uint8_t block[KORVO_POS_BLOCK_SIZE] = {};
  uint8_t record[kRecLen] = {};
  uint8_t key[255] = {};
  uint32_t length = 0;
  bool open = false;

  BtrBlock() = default;
  explicit BtrBlock(const std::string &path) { Open(path); }
  ~BtrBlock() {
    if (open) Close();
  }
  BtrBlock(const BtrBlock &) = delete;
  BtrBlock &operator=(const BtrBlock &) = delete;

  int16_t TryOpen(const std::string &path) {
    std::memset(key, 0, sizeof key);
    // Cutting at 254 bytes leaves the zeroed buffer at least one trailing null. The path replaces
    // whatever key was there, so a search key must be set after opening.
    std::memcpy(key, path.data(), path.size() < 254 ? path.size() : 254);
    length = 0;
    const int16_t st = BTRCALL(BOP_OPEN, block, nullptr, &length, key, sizeof key, BOPEN_NORMAL);
    open = st == 0;
    return st;
  }
  void Open(const std::string &path) {
    // Unlike TryOpen, which hands the status back, this ends the run on failure.
    if (const int16_t st = TryOpen(path)) Fail("Open " + path, st);
  }
  void Close() {
    length = 0;
    BTRCALL(BOP_CLOSE, block, nullptr, &length, nullptr, 0, 0);
    open = false;
  }
  // The length is passed by pointer and the call may change it, so it is set to a full record
  // again before every operation. By default the operation follows key 0, the code.
  int16_t Op(uint16_t op, int8_t keyNumber = 0) {
    length = kRecLen;
    return BTRCALL(op, block, record, &length, key, sizeof key, keyNumber);
  }
};

}  // namespace korvo::bench

#endif  // KORVO_BENCH_BTR_BLOCK_H
