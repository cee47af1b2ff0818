// Two account files that the transfer writer moves amounts between: record
// 0 of each holds the number of transfers made, records 1..kAccounts an
// amount each. Every transfer takes an amount from one file's account,
// gives it to the other's, and counts itself in both: whole transfers keep
// the total and both counts equal.
#ifndef KORVO_TESTS_RELIABILITY_TRANSFER_H
#define KORVO_TESTS_RELIABILITY_TRANSFER_H

#include <korvo/btrcall.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "file_layout_writer.h"
#include "values.h"

namespace korvo::test::transfer {

inline constexpr uint16_t kLength = 12;  // id (4, unsigned key), amount (8, signed)
inline constexpr uint32_t kAccounts = 20;
inline constexpr int64_t kOpening = 1000;

inline std::vector<uint8_t> Spec() { return BuildSpec(kLength, {{{1, 4, 0, BTYPE_UNSIGNED}}}); }

inline Bytes Record(uint32_t id, int64_t amount) { return Cat(Int(id, 4), Int(amount, 8)); }

inline int64_t Amount(const Bytes &r) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | r[4 + i];
  return static_cast<int64_t>(v);
}

}  // namespace korvo::test::transfer

#endif  // KORVO_TESTS_RELIABILITY_TRANSFER_H
