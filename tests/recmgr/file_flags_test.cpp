// The file flags beside variable length: blank truncation, data
// compression, the free-space thresholds; what Create accepts of them and
// what each does to the records.
#include <korvo/recmgr_tools.h>

#include <filesystem>
#include <random>

#include "more_ops_support.h"

namespace korvo::test {
namespace {

// Every row reuses the path flags.btr, so an accepted create has to succeed even where an earlier
// row has left a file of that name.
TEST(FileFlags, WhatCreateTakesAndStatHandsBack) {
  TempDir dir;
  struct Case {
    const char *name;
    uint16_t flags;
    int16_t status;
  };
  // Blank truncation is refused by itself but accepted beside variable length; compression is
  // accepted with or without it. The two free-space bits may be set together and then mean 30%.
  const Case cases[] = {
      {"blank truncation alone", BFILE_BLANK_TRUNCATION, BSTATUS_INCONSISTENT_FLAGS},
      {"blank truncation of variable records", BFILE_VARIABLE_LENGTH | BFILE_BLANK_TRUNCATION, 0},
      {"compressed", BFILE_COMPRESSED, 0},
      {"compressed variable records", BFILE_VARIABLE_LENGTH | BFILE_COMPRESSED, 0},
      {"free space 10%", BFILE_FREE_SPACE_10, 0},
      {"free space 20% and 30%", BFILE_FREE_SPACE_10 | BFILE_FREE_SPACE_20, 0},
      {"0x0004", 0x0004, BSTATUS_INCONSISTENT_FLAGS},
      {"0x0010", 0x0010, BSTATUS_INCONSISTENT_FLAGS},
      {"0x0100", 0x0100, BSTATUS_INCONSISTENT_FLAGS},
  };
  for (const Case &c : cases) {
    const std::string path = dir.File("flags.btr");
    ASSERT_EQ(CreateFile(path, SmallSpec(c.flags)), c.status) << c.name;
    // A refused create leaves nothing of this row's to open, so only accepted flags go on to the
    // Stat check.
    if (c.status != 0) continue;
    Btr f(kSmallRec);
    ASSERT_EQ(f.Open(path), 0) << c.name;
    Bytes stat(256, 0);
    ASSERT_EQ(Call(f, BOP_STAT, &stat), 0);
    // The flags must come back bit for bit: a file made with the 10% and 20% bits reports both,
    // not one merged value.
    EXPECT_EQ(SpecLoad16(stat.data(), BSPEC_FILE_FLAGS), c.flags) << c.name;
  }
}

TEST(FileFlags, BlankTruncationCutsTheVariablePartsTrailingBlanks) {
  TempDir dir;
  const std::string path = dir.File("blanks.btr");
  ASSERT_EQ(CreateFile(path, SmallSpec(BFILE_VARIABLE_LENGTH | BFILE_BLANK_TRUNCATION)), 0);
  Btr f(1000);
  ASSERT_EQ(f.Open(path), 0);
  struct Case {
    const char *name;
    Bytes record;
    std::size_t kept;  // the length a read returns
  };
  const Bytes fixedBlanks = Cat(LE(2, 4), Bytes(12, ' '));  // the fixed part ends in blanks: kept whole
  // Only blanks at the very end of the variable part go: "abc" and 40 blanks keep 3 bytes, "a  b"
  // keeps its 4. Five blanks alone vanish entirely, and the cut stops at the fixed part even
  // though that ends in blanks too.
  const Case cases[] = {
      {"blanks after text", Cat(SmallRecord(1), Cat(Chars("abc", 3), Bytes(40, ' '))), kSmallRec + 3},
      {"blanks in the fixed part", Cat(fixedBlanks, Bytes(5, ' ')), kSmallRec},
      {"inner blanks stay", Cat(SmallRecord(3), Chars("a  b", 4)), kSmallRec + 4},
      {"nothing to cut", SmallRecord(4), kSmallRec},
  };
  for (const Case &c : cases) {
    f.record = c.record;
    // The length passed in counts the trailing blanks, so a shorter length on the read back is the
    // file's doing.
    uint32_t len = static_cast<uint32_t>(c.record.size());
    ASSERT_EQ(BTRCALL(BOP_INSERT, f.block, f.record.data(), &len, f.key, 255, 0), 0) << c.name;
    Bytes rec = Bytes(c.record.begin(), c.record.begin() + 4);
    ASSERT_EQ(f.Seek(BOP_GET_EQUAL, rec), 0);
    // This has to stop the test on a mismatch, because the ranges below are built from f.length
    // and c.kept.
    ASSERT_EQ(f.length, c.kept) << c.name;
    EXPECT_EQ(Bytes(f.record.begin(), f.record.begin() + f.length), Bytes(c.record.begin(), c.record.begin() + c.kept))
        << c.name;
  }
  // Update cuts them too.
  ASSERT_EQ(f.Seek(BOP_GET_EQUAL, LE(4, 4)), 0);
  Bytes longer = Cat(SmallRecord(4), Cat(Chars("x", 1), Bytes(100, ' ')));
  uint32_t len = static_cast<uint32_t>(longer.size());
  ASSERT_EQ(BTRCALL(BOP_UPDATE, f.block, longer.data(), &len, f.key, 255, 0), 0);
  f.record.assign(1000, 0);
  ASSERT_EQ(f.Seek(BOP_GET_EQUAL, LE(4, 4)), 0);
  EXPECT_EQ(f.length, kSmallRec + 1u);
}

// Records of every kind come back byte for byte through every kind of read.
TEST(FileFlags, CompressedRecordsReadBackAsWritten) {
  TempDir dir;
  const std::string path = dir.File("packed.btr");
  ASSERT_EQ(CreateFile(path, SmallSpec(BFILE_VARIABLE_LENGTH | BFILE_COMPRESSED)), 0);
  Btr f(KORVO_MAX_RECORD_LENGTH);
  ASSERT_EQ(f.Open(path), 0);
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<Bytes> recs;
  for (uint32_t id = 0; id < 40; ++id) {
    Bytes r = SmallRecord(id, "n" + std::to_string(id % 3));
    // Ids divisible by 4 have no variable part. The others vary in length: id 1 gets 997 bytes, id
    // 6 gets 5982 % 5000 = 982. Odd ids repeat "abc", the remaining even ones hold random bytes.
    const std::size_t extra = id % 4 == 0 ? 0 : (id * 997) % 5000;
    for (std::size_t i = 0; i < extra; ++i)
      r.push_back(id % 2 ? static_cast<uint8_t>('a' + i % 3) : static_cast<uint8_t>(rng()));  // packs, or does not
    recs.push_back(r);
    f.record = r;
    uint32_t len = static_cast<uint32_t>(r.size());
    ASSERT_EQ(BTRCALL(BOP_INSERT, f.block, f.record.data(), &len, f.key, 255, 0), 0);
  }
  // The buffer is set back to full size before each call, since the trim to f.length afterwards
  // would leave too little room for a longer record. The trim lets whole vectors be compared.
  auto read = [&](uint16_t op, int8_t key) {
    f.record.assign(KORVO_MAX_RECORD_LENGTH, 0);
    const int16_t st = f.Op(op, key);
    f.record.resize(f.length);
    return st;
  };
  std::size_t seen = 0;
  // The id inside the record picks what to compare with, so the walk's order does not matter here.
  // The count afterwards catches a walk that ends early.
  for (int16_t st = read(BOP_GET_FIRST, 0); st == 0; st = read(BOP_GET_NEXT, 0), ++seen)
    EXPECT_EQ(f.record, recs[IdOf(f.record)]);
  EXPECT_EQ(seen, recs.size());
  seen = 0;
  for (int16_t st = read(BOP_STEP_LAST, 0); st == 0; st = read(BOP_STEP_PREVIOUS, 0), ++seen)
    EXPECT_EQ(f.record, recs[IdOf(f.record)]);
  EXPECT_EQ(seen, recs.size());
  // A key added later reads the records too.
  Bytes segs = BuildSpec(kSmallRec, {{{kSmallRec, 1, BKEY_DUPLICATES, BTYPE_UNSIGNED}}});
  segs.erase(segs.begin(), segs.begin() + BSPEC_FILE_SIZE);
  uint32_t len = static_cast<uint32_t>(segs.size());
  ASSERT_EQ(BTRCALL(BOP_CREATE_INDEX, f.block, segs.data(), &len, nullptr, 0, 0), 0);
  ASSERT_EQ(read(BOP_GET_LAST, 2), 0);
  // Record 39 has 38883 % 5000 = 3883 compressible bytes behind its fixed part, so reading by the
  // new key has to unpack it as well.
  EXPECT_EQ(f.record, recs[39]);
  std::vector<std::string> problems;
  if (!OnServer()) {
    EXPECT_EQ(recmgr::CheckFile(path, &problems), 0) << (problems.empty() ? "" : problems[0]);
  }
}

TEST(FileFlags, CompressionShrinksTheFile) {
  KORVO_DISK_ONLY();
  TempDir dir;
  std::uintmax_t sizes[2] = {};
  // Both rounds store the same 200 records and differ only in the compression flag, so the flag
  // alone accounts for the difference in size.
  for (int packed = 0; packed < 2; ++packed) {
    const std::string path = dir.File(packed ? "packed.btr" : "plain.btr");
    ASSERT_EQ(CreateFile(path, SmallSpec(BFILE_VARIABLE_LENGTH | (packed ? BFILE_COMPRESSED : 0))), 0);
    Btr f(4000);
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t id = 0; id < 200; ++id) {
      f.record = Cat(SmallRecord(id), Bytes(3000, 'z'));
      uint32_t len = static_cast<uint32_t>(f.record.size());
      ASSERT_EQ(BTRCALL(BOP_INSERT, f.block, f.record.data(), &len, f.key, 255, 0), 0);
    }
    // The file is measured after Close, so the size is that of the finished file.
    ASSERT_EQ(f.Close(), 0);
    sizes[packed] = std::filesystem::file_size(path);
  }
  // Multiplying avoids the rounding of a division: the packed file must be smaller than a quarter
  // of the plain one.
  EXPECT_LT(sizes[1] * 4, sizes[0]);
}

}  // namespace
}  // namespace korvo::test
