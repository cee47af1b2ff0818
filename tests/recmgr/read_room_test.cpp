// The room the read cache keeps for runs: reused after a commit only when
// no reader holds it any more, and never more than the budget together
// with what is kept.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "readpath/read_cache.h"

namespace korvo::recmgr {
namespace {

constexpr std::size_t kRowSize = 64, kRows = 16, kRun = kRowSize * kRows;

CommitStamp Stamp(uint64_t n) {
  CommitStamp s{};
  s.words[0] = n;
  return s;
}

// Reads a run of kRows rows of `fill` at `stamp` into the room the cache
// gives, and keeps it from the form "a"; the room, or null without one.
std::shared_ptr<std::vector<uint8_t>> ReadAndKeep(ReadCache &cache, uint64_t stamp, uint8_t fill) {
  std::shared_ptr<std::vector<uint8_t>> room = cache.RunRoom(Stamp(stamp), kRun);
  if (room == nullptr) return nullptr;
  std::memset(room->data(), fill, kRun);
  cache.KeepRun(Stamp(stamp), 0, true, "a", 0, room, kRowSize, kRows);
  return room;
}

TEST(ReadRoom, RoomOfADroppedRunServesTheNextWhenNobodyHoldsIt) {
  ReadCache cache;
  cache.SetBudget(1 << 20);
  const uint8_t *first = ReadAndKeep(cache, 1, 1)->data();  // the cache alone holds it now
  const std::shared_ptr<std::vector<uint8_t>> second = ReadAndKeep(cache, 2, 2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->data(), first);
  std::shared_ptr<const std::vector<uint8_t>> rows;
  std::size_t count = 0;
  ASSERT_TRUE(cache.TakeRun(Stamp(2), 0, true, "a", 0, kRows, kRowSize, &rows, &count));
  EXPECT_EQ(count, kRows);
  EXPECT_EQ((*rows)[kRun - 1], 2);
}

TEST(ReadRoom, RoomAReaderStillHoldsIsNeverWrittenAgain) {
  ReadCache cache;
  cache.SetBudget(1 << 20);
  const std::shared_ptr<const std::vector<uint8_t>> held = ReadAndKeep(cache, 1, 1);  // a block's read-ahead
  ASSERT_NE(held, nullptr);
  const std::shared_ptr<std::vector<uint8_t>> next = ReadAndKeep(cache, 2, 2);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next.get(), held.get());
  EXPECT_EQ(std::vector<uint8_t>(kRun, 1), *held);
}

TEST(ReadRoom, KeptAndSpareStayWithinTheBudget) {
  ReadCache cache;
  const std::size_t budget = 3 * kRun + 512;  // room for two kept runs and their bookkeeping
  cache.SetBudget(budget);
  for (uint64_t stamp = 1; stamp <= 4; ++stamp) {
    ReadAndKeep(cache, stamp, 1);
    EXPECT_LE(cache.bytes(), budget) << stamp;
  }
  // Spare room gives way to rows found by key once the stamp moves.
  RowView row;
  const uint8_t record[100] = {};
  row.record = record;
  row.length = sizeof record;
  for (int i = 0; i < 20; ++i) {
    cache.KeepEqual(Stamp(5), 0, "code" + std::to_string(i), row);
    EXPECT_LE(cache.bytes(), budget) << i;
  }
  RowView found;
  EXPECT_TRUE(cache.FindEqual(Stamp(5), 0, "code0", &found));
}

TEST(ReadRoom, NoBudgetKeepsNothing) {
  ReadCache cache;
  EXPECT_EQ(cache.RunRoom(Stamp(1), kRun), nullptr);
  cache.SetBudget(kRun / 2);
  EXPECT_EQ(cache.RunRoom(Stamp(1), kRun), nullptr);
}

}  // namespace
}  // namespace korvo::recmgr
