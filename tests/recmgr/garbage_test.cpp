// Garbage in: null and short buffers, blocks that were never opened, copied
// or overwritten, random calls, and files that are not sound. Every call
// answers with a status and writes nothing outside the buffers it was given.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "company_fixture.h"

namespace korvo::test {
namespace {

// A buffer with guard bytes on both sides that must never change.
class Guarded {
 public:
  // Builds one block of n + 64 bytes set to the mark and then fills only the middle n. With n = 0
  // the middle is empty and data() points at the first byte of the rear guard, so even a one-byte
  // write shows.
  explicit Guarded(std::size_t n, uint8_t fill = 0) : bytes_(n + 2 * kGuard, kMark) {
    std::fill(bytes_.begin() + kGuard, bytes_.end() - kGuard, fill);
  }
  uint8_t *data() { return bytes_.data() + kGuard; }
  // One index checks both ends: i = 0 compares the first byte and the last, i = 31 the two guard
  // bytes next to the data.
  bool Intact() const {
    for (std::size_t i = 0; i < kGuard; ++i)
      if (bytes_[i] != kMark || bytes_[bytes_.size() - 1 - i] != kMark) return false;
    return true;
  }

 private:
  static constexpr std::size_t kGuard = 32;
  static constexpr uint8_t kMark = 0x5A;
  std::vector<uint8_t> bytes_;
};

// Operations that work on a position block. The bare 55 and 62 lie above 50, which the null-buffer
// test below treats as key-only reads: they need a key buffer and no data buffer.
const uint16_t kBlockOps[] = {BOP_CLOSE, BOP_INSERT, BOP_UPDATE, BOP_DELETE, BOP_GET_EQUAL, BOP_GET_NEXT,
                              BOP_GET_PREVIOUS, BOP_GET_GREATER, BOP_GET_GE, BOP_GET_LESS, BOP_GET_LE,
                              BOP_GET_FIRST, BOP_GET_LAST, BOP_STAT, BOP_GET_POSITION, BOP_GET_DIRECT,
                              BOP_STEP_NEXT, BOP_STEP_FIRST, BOP_STEP_LAST, BOP_STEP_PREVIOUS, 55, 62};

using Garbage = CompanyFile;

// A byte-for-byte copy of an open block has to be refused too, so the bytes alone don't make a
// block open. Close is among the operations tried, so the last check also proves that closing the
// copy left the original open.
TEST_F(Garbage, BlocksThatAreNotOpenGive3) {
  uint8_t zero[KORVO_POS_BLOCK_SIZE] = {};
  uint8_t copy[KORVO_POS_BLOCK_SIZE];
  std::memcpy(copy, f->block, sizeof copy);
  uint8_t random[KORVO_POS_BLOCK_SIZE];
  // The fixed seed gives the same garbage on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (uint8_t &b : random) b = static_cast<uint8_t>(rng());
  uint8_t markedRandom[KORVO_POS_BLOCK_SIZE];
  std::memcpy(markedRandom, f->block, 8);  // our mark, garbage after it
  for (std::size_t i = 8; i < sizeof markedRandom; ++i) markedRandom[i] = static_cast<uint8_t>(rng());

  for (uint8_t *block : {zero, copy, random, markedRandom}) {
    for (uint16_t op : kBlockOps) {
      Guarded data(kRecLen), key(255);
      uint32_t len = kRecLen;
      EXPECT_EQ(BTRCALL(op, block, data.data(), &len, key.data(), 255, 0), BSTATUS_NO_OPEN) << op;
      EXPECT_TRUE(data.Intact() && key.Intact());
    }
  }
  EXPECT_EQ(BTRCALL(BOP_GET_FIRST, nullptr, f->record.data(), &f->length, f->key, 255, 0), BSTATUS_NO_OPEN);
  ASSERT_EQ(f->Op(BOP_GET_FIRST), 0) << "the real block still works";
}

TEST_F(Garbage, NullBuffersGiveAStatus) {
  // Gives the block a current record, so that a refusal below comes from the null pointer and not
  // from a missing position.
  ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
  for (uint16_t op : kBlockOps) {
    // Delete takes no buffer, key-only reads no data buffer.
    const bool needsData = op != BOP_CLOSE && op != BOP_DELETE && op < 50;
    // The range test covers the reads whose codes lie between Get Equal and Get Last. Update and
    // the step operations are left out, so nothing is expected of them here when the key buffer is
    // null.
    const bool needsKey = (op >= BOP_GET_EQUAL && op <= BOP_GET_LAST) || op == BOP_INSERT ||
                          op == BOP_GET_DIRECT || op > 50;
    uint32_t len = kRecLen;
    Guarded data(kRecLen), key(255);
    SCOPED_TRACE(op);
    if (needsData) {
      EXPECT_NE(BTRCALL(op, f->block, nullptr, &len, key.data(), 255, 0), 0);
      // The buffer is present here and its length is null: the length pointer is needed as much as
      // the data.
      EXPECT_NE(BTRCALL(op, f->block, data.data(), nullptr, key.data(), 255, 0), 0);
    }
    if (needsKey) {
      EXPECT_EQ(BTRCALL(op, f->block, data.data(), &len, nullptr, 255, 0), BSTATUS_KEY_BUFFER);
    }
    EXPECT_TRUE(data.Intact() && key.Intact());
  }
  // With every argument null, the status tells which one the operation misses: Open its block,
  // Create its file name, Get Directory its key buffer, Version its data buffer.
  EXPECT_EQ(BTRCALL(BOP_OPEN, nullptr, nullptr, nullptr, nullptr, 0, 0), BSTATUS_POSITION_BLOCK);
  EXPECT_EQ(BTRCALL(BOP_CREATE, nullptr, nullptr, nullptr, nullptr, 0, 0), BSTATUS_INVALID_NAME);
  EXPECT_EQ(BTRCALL(BOP_SET_DIRECTORY, nullptr, nullptr, nullptr, nullptr, 0, 0), BSTATUS_DIRECTORY);
  EXPECT_EQ(BTRCALL(BOP_GET_DIRECTORY, nullptr, nullptr, nullptr, nullptr, 0, 0), BSTATUS_KEY_BUFFER);
  EXPECT_EQ(BTRCALL(BOP_VERSION, nullptr, nullptr, nullptr, nullptr, 0, 0), BSTATUS_DATA_BUFFER);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0).size(), 5u) << "nothing stored or lost";
  EXPECT_EQ(BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  // Reset has closed the block behind the helper's back, so its own flag is brought into line.
  f->open = false;
}

// The calls use key 1, whose value takes 10 bytes, so even the longest key buffer tried, 9, is one
// short. The longest data buffer is one byte short of a record.
TEST_F(Garbage, ShortBuffersAreNeverOverrun) {
  ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
  for (uint16_t op : kBlockOps) {
    // Close would end the block for all later rounds, and Delete would remove a record and upset
    // the count at the end.
    if (op == BOP_CLOSE || op == BOP_DELETE) continue;
    for (uint32_t n : {0u, 1u, 3u, 4u, 20u, uint32_t{kRecLen} - 1}) {
      for (uint8_t keyLen : {uint8_t{0}, uint8_t{1}, uint8_t{5}, uint8_t{9}}) {
        Guarded data(n, 0x11), key(keyLen, 0x22);
        uint32_t len = n;
        const int16_t st = BTRCALL(op, f->block, data.data(), &len, key.data(), keyLen, 1);
        EXPECT_TRUE(data.Intact() && key.Intact()) << op << " " << n << " " << int{keyLen} << " -> " << st;
        // Get Position is exempt because its answer is only a 4-byte position, which the larger
        // buffers can hold.
        if (op != BOP_GET_POSITION) {
          EXPECT_NE(st, 0) << op << " " << n << " " << int{keyLen};
        }
      }
    }
  }
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0).size(), 5u) << "nothing stored or lost";
}

TEST_F(Garbage, RandomCallsAnswerWithAStatus) {
  std::mt19937 rng(20261215);
  const uint16_t skip[] = {BOP_CREATE, BOP_SET_DIRECTORY, BOP_RESET, BOP_OPEN, BOP_CLOSE};
  int calls = 0;
  for (int i = 0; i < 4000; ++i) {
    const auto op = static_cast<uint16_t>(rng() % 700);
    // The remainder catches a skipped operation with hundreds added as well: 100 + BOP_CLOSE is
    // left out like BOP_CLOSE. Otherwise a random call could close the block, and the calls after
    // it would test nothing but that.
    if (std::find(std::begin(skip), std::end(skip), op % 100) != std::end(skip)) continue;
    const uint32_t n = rng() % 64;
    const auto keyLen = static_cast<uint8_t>(rng() % 32);
    Guarded data(n), key(keyLen);
    for (uint32_t j = 0; j < n; ++j) data.data()[j] = static_cast<uint8_t>(rng());
    // About one key byte in four is zero, so that short zero-terminated values turn up among the
    // noise.
    for (uint32_t j = 0; j < keyLen; ++j) key.data()[j] = static_cast<uint8_t>(rng() % 4 ? rng() : 0);
    uint32_t len = n;
    // The key number runs from -3 to 4, which takes in negative numbers, the file's keys 0 to 2
    // and numbers past them.
    const int16_t st = BTRCALL(op, f->block, data.data(), &len, key.data(), keyLen,
                               static_cast<int8_t>(static_cast<int>(rng() % 8) - 3));
    ASSERT_GE(st, 0);
    ASSERT_TRUE(data.Intact() && key.Intact()) << op;
    ++calls;
  }
  // Keeps the filter above from quietly emptying the test: five remainders of a hundred are
  // skipped, so about 3800 of the 4000 rounds should make a call.
  EXPECT_GT(calls, 3000);
}

// Damaged copies of a sound file: opening or reading them gives a status,
// never a crash.
TEST_F(Garbage, DamagedFilesGiveAStatus) {
  KORVO_DISK_ONLY();
  // The helper goes first and Reset closes whatever is still open, so the bytes are read from a
  // file this process no longer holds.
  f.reset();
  BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0);
  std::ifstream in(path, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Makes each fixed cut below a real one, as the longest of them is 4096 bytes.
  ASSERT_GT(good.size(), 4096u);
  std::mt19937 rng(99);
  std::vector<std::string> damaged;
  for (std::size_t cut : {std::size_t{0}, std::size_t{50}, std::size_t{100}, std::size_t{1024}, std::size_t{4096},
                          good.size() / 2, good.size() - 1})
    damaged.push_back(good.substr(0, cut));
  for (int i = 0; i < 40; ++i) {
    std::string d = good;
    // Changes at most eight bytes: a place may be drawn twice, or get the value it already had.
    for (int j = 0; j < 8; ++j) d[rng() % d.size()] = static_cast<char>(rng());
    damaged.push_back(d);
  }
  std::string zeroHeader = good;
  std::fill(zeroHeader.begin(), zeroHeader.begin() + 100, '\0');
  damaged.push_back(zeroHeader);

  int opened = 0;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    const std::string copy = dir.File("damaged" + std::to_string(i) + ".btr");
    // The stream is a temporary and closes at the end of this statement, so the copy is complete
    // before Open looks at it.
    std::ofstream(copy, std::ios::binary) << damaged[i];
    Btr g(kRecLen);
    const int16_t st = g.Open(copy);
    if (st != 0) {
      EXPECT_TRUE(st == BSTATUS_NOT_OUR_FILE || st == BSTATUS_IO_ERROR) << i << ": " << st;
      continue;
    }
    ++opened;
    // Any status but 0 ends the walk, a read error as well as the end of the file. The results of
    // the calls after it are ignored too: they only have to return.
    for (int16_t r = g.Op(BOP_GET_FIRST); r == 0; r = g.Op(BOP_GET_NEXT)) {
    }
    g.Insert(Rec("C9", "x", "F9", 9));
    g.Op(BOP_GET_LAST, 1);
    g.Op(BOP_STEP_FIRST);
  }
  // If every copy were refused at Open, the reads above would never have run.
  EXPECT_GT(opened, 0) << "some damages leave the file openable";
}

}  // namespace
}  // namespace korvo::test
