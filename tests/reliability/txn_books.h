// The records the transaction kill test's workers keep in every file: a row
// W<w> a worker holding the number of its last transaction, and the records
// that transaction inserted (T<w>-<k>-<i>), each holding k and how many
// there are. Transaction k inserts its own and deletes those of k - 2, so a
// file holds a worker's last two at most.
#ifndef KORVO_TESTS_RELIABILITY_TXN_BOOKS_H
#define KORVO_TESTS_RELIABILITY_TXN_BOOKS_H

#include <korvo/btrcall.h>

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file_layout_writer.h"

namespace korvo::test::txnbooks {

inline constexpr uint16_t kLength = 32;  // key (16, string), k (8), count (8)
using Key = std::array<uint8_t, 16>;

inline std::vector<uint8_t> Spec() { return BuildSpec(kLength, {{{1, 16, 0, BTYPE_STRING}}}); }

inline Key Text(const char *text) {
  Key k{};
  for (std::size_t i = 0; i < k.size() && text[i] != 0; ++i) k[i] = static_cast<uint8_t>(text[i]);
  return k;
}
inline Key RowKey(int worker) {
  char t[48];
  std::snprintf(t, sizeof t, "W%02d", worker);
  return Text(t);
}
inline Key TxnKey(int worker, int64_t k, int i) {
  char t[48];
  std::snprintf(t, sizeof t, "T%02d-%08lld-%02d", worker, static_cast<long long>(k), i);
  return Text(t);
}

inline std::vector<uint8_t> Record(const Key &key, int64_t k, int count) {
  std::vector<uint8_t> r(kLength, 0);
  for (std::size_t i = 0; i < key.size(); ++i) r[i] = key[i];
  for (int i = 0; i < 8; ++i) r[16 + i] = static_cast<uint8_t>(static_cast<uint64_t>(k) >> (8 * i));
  for (int i = 0; i < 8; ++i) r[24 + i] = static_cast<uint8_t>(static_cast<uint64_t>(count) >> (8 * i));
  return r;
}
inline int64_t Field(const std::vector<uint8_t> &r, std::size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | r[at + static_cast<std::size_t>(i)];
  return static_cast<int64_t>(v);
}
inline int64_t TxnOf(const std::vector<uint8_t> &r) { return Field(r, 16); }

// The application name of worker `worker`'s server session, the test
// process being `test` (the worker's parent): the test waits for it to go.
inline std::string SessionName(pid_t test, int worker) {
  return "korvo-txn-" + std::to_string(test) + "-" + std::to_string(worker);
}
inline int64_t CountOf(const std::vector<uint8_t> &r) { return Field(r, 24); }

}  // namespace korvo::test::txnbooks

#endif  // KORVO_TESTS_RELIABILITY_TXN_BOOKS_H
