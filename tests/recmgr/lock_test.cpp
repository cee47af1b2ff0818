// Record locks between the blocks of one process: single and multiple,
// waiting and not, mixing them (93), Unlock -1/-2/-3, and what frees them.
// Locks between processes are the process tests' (tests/reliability).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <thread>

#include "company_fixture.h"
#include "peer_run.h"

namespace korvo::test {
namespace {

constexpr uint16_t kSingle = BOP_LOCK_SINGLE_NOWAIT, kSingleWait = BOP_LOCK_SINGLE_WAIT;
constexpr uint16_t kMultiple = BOP_LOCK_MULTIPLE_NOWAIT, kMultipleWait = BOP_LOCK_MULTIPLE_WAIT;
constexpr int kNoBlock = -1;

// One call of a case: on block 0..2 (kNoBlock for the process's calls).
// `code` names the record: sought by Get Equal, or whose position goes
// into the data buffer (Get Direct, Unlock -2).
struct Step {
  int block;
  uint16_t op;
  const char *code;
  int8_t keyNumber;
  int16_t want;
};

class Locks : public CompanyFile {
 protected:
  void SetUp() override {
    CompanyFile::SetUp();
    setenv("KORVO_RECMGR_LOCK_WAIT_MS", "100", 1);  // a waiting read gives up soon
    for (auto &b : blocks) b = std::make_unique<Btr>(kRecLen);
  }
  void TearDown() override {
    unsetenv("KORVO_RECMGR_LOCK_WAIT_MS");
    BTRCALL(BOP_ABORT_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0);
  }

  uint32_t PositionOf(const char *code) {
    Btr probe(kRecLen);  // a plain read: it locks nothing
    if (probe.Open(path) != 0 || probe.Seek(BOP_GET_EQUAL, LStr(code, 6)) != 0) return 0;
    return probe.Position();
  }

  int16_t Run(const Step &s) {
    if (s.block == kNoBlock) return BTRCALL(s.op, nullptr, nullptr, nullptr, nullptr, 0, 0);
    Btr &b = *blocks[static_cast<std::size_t>(s.block)];
    const uint16_t base = s.op % BOP_LOCK_BIAS;
    switch (base) {
      case BOP_OPEN: return b.Open(path);
      case BOP_CLOSE: return b.Close();
      case BOP_UPDATE: return b.Update(b.record);
      case BOP_GET_EQUAL: case BOP_GET_EQUAL + BOP_KEY_ONLY: return b.Seek(s.op, LStr(s.code, 6));
      case BOP_GET_DIRECT: case BOP_UNLOCK:
        if (s.code != nullptr) {
          const uint32_t pos = PositionOf(s.code);
          std::memcpy(b.record.data(), &pos, 4);
        }
        return b.Op(s.op, s.keyNumber);
      default: return b.Op(s.op, s.keyNumber);
    }
  }

  std::array<std::unique_ptr<Btr>, 3> blocks;
};

TEST_F(Locks, EachCaseGivesItsStatuses) {
  struct Case {
    const char *what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a no-wait lock against another block",
       {{0, kSingle + BOP_GET_EQUAL, "C1", 0, 0}, {1, kSingle + BOP_GET_EQUAL, "C1", 0, BSTATUS_RECORD_IN_USE},
        {1, kMultiple + BOP_GET_EQUAL, "C1", 0, BSTATUS_RECORD_IN_USE}, {1, BOP_GET_EQUAL, "C1", 0, 0},
        {1, kSingle + BOP_GET_EQUAL, "C2", 0, 0}}},
      {"a waiting lock gives up after the wait",
       {{0, kSingle + BOP_GET_EQUAL, "C1", 0, 0}, {1, kSingleWait + BOP_GET_EQUAL, "C1", 0, BSTATUS_RECORD_IN_USE},
        {1, kMultipleWait + BOP_GET_EQUAL, "C1", 0, BSTATUS_RECORD_IN_USE}}},
      {"a new single lock moves it",
       {{0, kSingle + BOP_GET_EQUAL, "C1", 0, 0}, {0, kSingle + BOP_GET_EQUAL, "C2", 0, 0},
        {1, kSingle + BOP_GET_EQUAL, "C1", 0, 0}, {2, kSingle + BOP_GET_EQUAL, "C2", 0, BSTATUS_RECORD_IN_USE}}},
      {"a refused single lock keeps the old one",
       {{0, kSingle + BOP_GET_EQUAL, "C1", 0, 0}, {1, kSingle + BOP_GET_EQUAL, "C2", 0, 0},
        {0, kSingle + BOP_GET_EQUAL, "C2", 0, BSTATUS_RECORD_IN_USE},
        {2, kSingle + BOP_GET_EQUAL, "C1", 0, BSTATUS_RECORD_IN_USE}}},
      {"multiple locks add up",
       {{0, kMultiple + BOP_GET_EQUAL, "C1", 0, 0}, {0, kMultipleWait + BOP_GET_EQUAL, "C2", 0, 0},
        {0, kMultiple + BOP_GET_EQUAL, "C2", 0, 0}, {1, kSingle + BOP_GET_EQUAL, "C1", 0, BSTATUS_RECORD_IN_USE},
        {1, kSingle + BOP_GET_EQUAL, "C2", 0, BSTATUS_RECORD_IN_USE}, {1, kSingle + BOP_GET_EQUAL, "C3", 0, 0}}},
      {"single and multiple never mix on one block",
       {{0, kSingle + BOP_GET_EQUAL, "C1", 0, 0}, {0, kMultiple + BOP_GET_EQUAL, "C2", 0, BSTATUS_LOCK_TYPE},
        {1, kSingle + BOP_GET_EQUAL, "C2", 0, 0}, {1, BOP_UNLOCK, nullptr, BUNLOCK_SINGLE, 0},
        {0, BOP_UNLOCK, nullptr, BUNLOCK_SINGLE, 0}, {0, kMultiple + BOP_GET_EQUAL, "C2", 0, 0},
        {0, kSingleWait + BOP_GET_EQUAL, "C3", 0, BSTATUS_LOCK_TYPE}, {1, kSingle + BOP_GET_EQUAL, "C3", 0, 0}}},
      {"Unlock -1 frees the single lock",
       {{0, kSingle + BOP_GET_EQUAL, "C1", 0, 0}, {0, BOP_UNLOCK, nullptr, BUNLOCK_SINGLE, 0},
        {1, kSingle + BOP_GET_EQUAL, "C1", 0, 0}, {0, BOP_UNLOCK, nullptr, BUNLOCK_SINGLE, 0}}},
      {"Unlock -2 frees the multiple lock at the position given",
       {{0, kMultiple + BOP_GET_EQUAL, "C1", 0, 0}, {0, kMultiple + BOP_GET_EQUAL, "C2", 0, 0},
        {0, BOP_UNLOCK, "C1", BUNLOCK_MULTIPLE, 0}, {1, kMultiple + BOP_GET_EQUAL, "C1", 0, 0},
        {1, kMultiple + BOP_GET_EQUAL, "C2", 0, BSTATUS_RECORD_IN_USE}, {0, BOP_UNLOCK, "C3", BUNLOCK_MULTIPLE, 0}}},
      {"Unlock -3 frees every multiple lock",
       {{0, kMultiple + BOP_GET_EQUAL, "C1", 0, 0}, {0, kMultiple + BOP_GET_EQUAL, "C2", 0, 0},
        {0, BOP_UNLOCK, nullptr, BUNLOCK_ALL_MULTIPLE, 0}, {1, kMultiple + BOP_GET_EQUAL, "C1", 0, 0},
        {1, kMultiple + BOP_GET_EQUAL, "C2", 0, 0}, {0, kSingle + BOP_GET_EQUAL, "C3", 0, 0}}},
      {"Unlock with another key number", {{0, BOP_UNLOCK, nullptr, 0, BSTATUS_LOCK_ERROR}}},
      {"Update and Delete of a record another block locked",
       {{0, kSingle + BOP_GET_EQUAL, "C1", 0, 0}, {1, BOP_GET_EQUAL, "C1", 0, 0},
        {1, BOP_UPDATE, nullptr, 0, BSTATUS_RECORD_IN_USE}, {1, BOP_DELETE, nullptr, 0, BSTATUS_RECORD_IN_USE},
        {0, BOP_UPDATE, nullptr, 0, 0}, {1, BOP_GET_EQUAL, "C1", 0, 0}, {1, BOP_UPDATE, nullptr, 0, 0}}},
      {"Update frees the single lock, not the multiple ones",
       {{0, kSingle + BOP_GET_EQUAL, "C2", 0, 0}, {0, BOP_UPDATE, nullptr, 0, 0},
        {1, kSingle + BOP_GET_EQUAL, "C2", 0, 0}, {1, BOP_UNLOCK, nullptr, BUNLOCK_SINGLE, 0},
        {0, kMultiple + BOP_GET_EQUAL, "C2", 0, 0}, {0, BOP_UPDATE, nullptr, 0, 0},
        {1, kSingle + BOP_GET_EQUAL, "C2", 0, BSTATUS_RECORD_IN_USE}}},
      {"Delete frees the lock",
       {{0, kSingle + BOP_GET_EQUAL, "C3", 0, 0}, {0, BOP_DELETE, nullptr, 0, 0},
        {0, kMultiple + BOP_GET_EQUAL, "C4", 0, 0}, {0, BOP_DELETE, nullptr, 0, 0},
        {0, kSingle + BOP_GET_EQUAL, "C5", 0, 0}}},
      {"Close frees the block's locks",
       {{0, kMultiple + BOP_GET_EQUAL, "C1", 0, 0}, {0, kMultiple + BOP_GET_EQUAL, "C2", 0, 0},
        {0, BOP_CLOSE, nullptr, 0, 0}, {1, kSingle + BOP_GET_EQUAL, "C1", 0, 0},
        {2, kSingle + BOP_GET_EQUAL, "C2", 0, 0}}},
      {"Reset frees every lock",
       {{0, kSingle + BOP_GET_EQUAL, "C1", 0, 0}, {kNoBlock, BOP_RESET, nullptr, 0, 0}, {1, BOP_OPEN, nullptr, 0, 0},
        {1, kSingle + BOP_GET_EQUAL, "C1", 0, 0}}},
      {"End frees the locks taken inside the transaction",
       {{0, kMultiple + BOP_GET_EQUAL, "C1", 0, 0}, {kNoBlock, BOP_BEGIN_TRANSACTION, nullptr, 0, 0},
        {0, kMultiple + BOP_GET_EQUAL, "C2", 0, 0}, {1, kSingle + BOP_GET_EQUAL, "C2", 0, BSTATUS_RECORD_IN_USE},
        {kNoBlock, BOP_END_TRANSACTION, nullptr, 0, 0}, {1, kSingle + BOP_GET_EQUAL, "C2", 0, 0},
        {2, kSingle + BOP_GET_EQUAL, "C1", 0, BSTATUS_RECORD_IN_USE}}},
      {"Abort frees the locks taken inside the transaction",
       {{0, kSingle + BOP_GET_EQUAL, "C1", 0, 0}, {kNoBlock, BOP_BEGIN_TRANSACTION + BOP_CONCURRENT, nullptr, 0, 0},
        {1, kMultiple + BOP_GET_EQUAL, "C2", 0, 0}, {kNoBlock, BOP_ABORT_TRANSACTION, nullptr, 0, 0},
        {2, kSingle + BOP_GET_EQUAL, "C2", 0, 0}, {2, kSingle + BOP_GET_EQUAL, "C1", 0, BSTATUS_RECORD_IN_USE}}},
      {"a concurrent transaction holds what it changed until End",
       {{kNoBlock, BOP_BEGIN_TRANSACTION + BOP_CONCURRENT, nullptr, 0, 0}, {0, BOP_GET_EQUAL, "C1", 0, 0},
        {0, BOP_UPDATE, nullptr, 0, 0}, {0, BOP_GET_EQUAL, "C2", 0, 0}, {0, BOP_DELETE, nullptr, 0, 0},
        {1, kSingle + BOP_GET_EQUAL, "C1", 0, BSTATUS_RECORD_IN_USE}, {1, BOP_GET_EQUAL, "C1", 0, 0},
        {1, BOP_UPDATE, nullptr, 0, BSTATUS_RECORD_IN_USE}, {0, BOP_UNLOCK, nullptr, BUNLOCK_SINGLE, 0},
        {2, kMultiple + BOP_GET_EQUAL, "C1", 0, BSTATUS_RECORD_IN_USE}, {0, kSingle + BOP_GET_EQUAL, "C1", 0, 0},
        {kNoBlock, BOP_END_TRANSACTION, nullptr, 0, 0}, {1, kSingle + BOP_GET_EQUAL, "C1", 0, 0}}},
      {"every kind of read locks",
       {{0, kSingle + BOP_STEP_FIRST, nullptr, 0, 0}, {1, kSingle + BOP_GET_EQUAL, "C1", 0, BSTATUS_RECORD_IN_USE},
        {0, kSingle + BOP_GET_EQUAL + BOP_KEY_ONLY, "C2", 0, 0},
        {1, kSingle + BOP_GET_EQUAL, "C2", 0, BSTATUS_RECORD_IN_USE}, {0, kSingle + BOP_GET_NEXT, nullptr, 0, 0},
        {1, kSingle + BOP_GET_EQUAL, "C3", 0, BSTATUS_RECORD_IN_USE}, {0, kSingle + BOP_GET_DIRECT, "C5", 0, 0},
        {1, kSingle + BOP_GET_EQUAL, "C5", 0, BSTATUS_RECORD_IN_USE}, {0, kSingle + BOP_STEP_PREVIOUS, nullptr, 0, 0},
        {1, kSingle + BOP_GET_EQUAL, "C4", 0, BSTATUS_RECORD_IN_USE}, {0, kSingle + BOP_GET_LAST, nullptr, 1, 0},
        {1, kSingle + BOP_GET_EQUAL, "C5", 0, BSTATUS_RECORD_IN_USE},
        {1, kSingle + BOP_GET_EQUAL, "C4", 0, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on the five records as the fixture made them.
    BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0);
    f->open = false;
    ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
    ASSERT_EQ(f->Open(path), 0);
    for (const Bytes &r : {Rec("C1", "smith", "F1", 1), Rec("C2", "Jones", "F2", 2), Rec("C3", "SMITH", "F3", 3),
                           Rec("C4", "adams", "F4", 4), Rec("C5", "Smith", "F5", 5)})
      ASSERT_EQ(f->Insert(r), 0);
    for (auto &b : blocks) ASSERT_EQ(b->Open(path), 0);
    for (std::size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(Run(c.steps[i]), c.steps[i].want) << "step " << i;
  }
  BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0);
  f->open = false;
  for (auto &b : blocks) b->open = false;
}

TEST_F(Locks, ARefusedReadReadsNothingAndMovesNothing) {
  Btr &holder = *blocks[0], &other = *blocks[1];
  ASSERT_EQ(holder.Open(path), 0);
  ASSERT_EQ(other.Open(path), 0);
  ASSERT_EQ(holder.Seek(kSingle + BOP_GET_EQUAL, LStr("C4", 6)), 0);
  ASSERT_EQ(other.Seek(BOP_GET_EQUAL, LStr("C3", 6)), 0);
  for (const int op : {kSingle + BOP_GET_NEXT, kMultiple + BOP_GET_NEXT, kSingleWait + BOP_GET_NEXT}) {
    EXPECT_EQ(other.Op(static_cast<uint16_t>(op)), BSTATUS_RECORD_IN_USE);
    EXPECT_EQ(Name(other.record), "SMITH") << "the data buffer as it was";
  }
  ASSERT_EQ(other.Op(BOP_GET_NEXT), 0) << "and the position too";
  EXPECT_EQ(other.record.back(), 4);
  ASSERT_EQ(other.Op(BOP_GET_PREVIOUS), 0);
  EXPECT_EQ(other.record.back(), 3);
}

// The waiting read lets go of the engine while it waits: the holder, on
// another thread of the same process, frees the lock meanwhile.
TEST_F(Locks, AWaitingReadTakesTheLockWhenAnotherThreadFreesIt) {
  setenv("KORVO_RECMGR_LOCK_WAIT_MS", "5000", 1);
  Btr &holder = *blocks[0], &waiter = *blocks[1];
  ASSERT_EQ(holder.Open(path), 0);
  ASSERT_EQ(waiter.Open(path), 0);
  ASSERT_EQ(holder.Seek(kSingle + BOP_GET_EQUAL, LStr("C1", 6)), 0);
  std::thread freer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint32_t len = 0;
    BTRCALL(BOP_UNLOCK, holder.block, nullptr, &len, nullptr, 0, BUNLOCK_SINGLE);
  });
  EXPECT_EQ(waiter.Seek(kSingleWait + BOP_GET_EQUAL, LStr("C1", 6)), 0);
  freer.join();
  EXPECT_EQ(waiter.record.back(), 1);
  EXPECT_EQ(holder.Seek(kSingle + BOP_GET_EQUAL, LStr("C1", 6)), BSTATUS_RECORD_IN_USE);
}

}  // namespace
}  // namespace korvo::test
