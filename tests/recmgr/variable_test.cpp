// Files of variable-length records (BFILE_VARIABLE_LENGTH): what Create,
// Insert and Update take, and every kind of read handing back the whole
// record, or what fits of it.
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>

#include <numeric>

#include "support.h"
#include "values.h"

namespace korvo::test {
namespace {

// The fixed part: a 4-byte id (key 0), an 8-byte name (key 1, duplicates),
// 4 bytes more; then the variable part.
constexpr std::size_t kFixed = 16;

std::vector<uint8_t> VariableSpec(uint16_t recordLength = kFixed, uint16_t namePos = 5) {
  return BuildSpec(recordLength, {{{1, 4, 0, BTYPE_UNSIGNED}}, {{namePos, 8, BKEY_DUPLICATES | BKEY_MODIFIABLE, BTYPE_STRING}}},
                   512, BFILE_VARIABLE_LENGTH);
}

// Record `id` of `length` bytes: its bytes after the fixed part are a
// pattern of the id, so that any mix-up shows.
Bytes Record(uint32_t id, std::size_t length, const std::string &name = "name") {
  Bytes r(length, 0);
  for (int b = 0; b < 4; ++b) r[b] = static_cast<uint8_t>(id >> (8 * b));
  for (std::size_t i = 0; i < name.size() && i < 8; ++i) r[4 + i] = static_cast<uint8_t>(name[i]);
  for (std::size_t i = kFixed; i < length; ++i) r[i] = static_cast<uint8_t>(id * 31 + i);
  return r;
}

class Variable : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("var.btr");
    ASSERT_EQ(CreateFile(path, VariableSpec()), 0);
    ASSERT_EQ(f.Open(path), 0);
  }
  int16_t Insert(const Bytes &rec) {
    f.record = rec;
    return f.Op(BOP_INSERT);
  }
  // A read into a buffer of `room` bytes; f.record holds what came.
  int16_t Read(uint16_t op, std::size_t room, int8_t key = 0) {
    f.record.assign(room, 0xEE);
    f.length = static_cast<uint32_t>(room);
    const int16_t st = BTRCALL(op, f.block, f.record.data(), &f.length, f.key, 255, key);
    f.record.resize(f.length);
    return st;
  }

  TempDir dir;
  std::string path;
  Btr f{KORVO_MAX_RECORD_LENGTH};
};

TEST(VariableCreate, StatusesOfTheSpecification) {
  TempDir dir;
  struct Case {
    const char *name;
    std::vector<uint8_t> spec;
    int16_t status;
  };
  const Case cases[] = {
      {"variable", VariableSpec(), BSTATUS_SUCCESS},
      {"key past the fixed part", VariableSpec(kFixed, 10), BSTATUS_KEY_POSITION},
      {"fixed part at the most", VariableSpec(KORVO_MAX_RECORD_LENGTH), BSTATUS_SUCCESS},
      {"fixed part past the most", VariableSpec(KORVO_MAX_RECORD_LENGTH + 1), BSTATUS_RECORD_LENGTH},
      {"another file flag", BuildSpec(kFixed, {{{1, 4, 0, BTYPE_UNSIGNED}}}, 512, 0x0002), BSTATUS_INCONSISTENT_FLAGS},
      {"variable and another", BuildSpec(kFixed, {{{1, 4, 0, BTYPE_UNSIGNED}}}, 512, 0x8001),
       BSTATUS_INCONSISTENT_FLAGS},
  };
  for (const Case &c : cases) EXPECT_EQ(CreateFile(dir.File("x.btr"), c.spec), c.status) << c.name;
}

TEST_F(Variable, InsertAndUpdateTakeTheLengthsTheFileAllows) {
  struct Case {
    const char *name;
    std::size_t length;
    int16_t status;
  };
  const Case cases[] = {
      {"shorter than the fixed part", kFixed - 1, BSTATUS_DATA_BUFFER},
      {"the fixed part alone", kFixed, BSTATUS_SUCCESS},
      {"one byte more", kFixed + 1, BSTATUS_SUCCESS},
      {"the most", KORVO_MAX_RECORD_LENGTH, BSTATUS_SUCCESS},
      {"past the most", KORVO_MAX_RECORD_LENGTH + 1, BSTATUS_DATA_BUFFER},
  };
  uint32_t id = 1;
  for (const Case &c : cases) {
    Bytes rec = Record(id, c.length);
    f.record = rec;
    f.length = static_cast<uint32_t>(c.length);
    EXPECT_EQ(BTRCALL(BOP_INSERT, f.block, f.record.data(), &f.length, f.key, 255, 0), c.status) << c.name;
    if (c.status == 0) ++id;
  }
  ASSERT_EQ(Read(BOP_GET_FIRST, KORVO_MAX_RECORD_LENGTH), 0);
  for (const Case &c : cases) {
    Bytes rec = Record(1, c.length);
    f.length = static_cast<uint32_t>(c.length);
    EXPECT_EQ(BTRCALL(BOP_UPDATE, f.block, rec.data(), &f.length, f.key, 255, 0), c.status) << c.name;
  }
  ASSERT_EQ(Read(BOP_GET_FIRST, KORVO_MAX_RECORD_LENGTH), 0);
  EXPECT_EQ(f.record, Record(1, KORVO_MAX_RECORD_LENGTH)) << "the last update that was taken";
  std::vector<std::string> problems;
  EXPECT_EQ(recmgr::CheckFile(path, &problems), 0);
}

TEST_F(Variable, EveryReadCarriesTheWholeRecord) {
  const std::size_t lengths[] = {kFixed, 100, kFixed + 1, 60000, 2000};
  std::vector<Bytes> recs;
  for (uint32_t i = 0; i < 5; ++i) {
    recs.push_back(Record(i + 1, lengths[i], i % 2 ? "b" : "a"));
    ASSERT_EQ(Insert(recs.back()), 0);
  }
  const std::size_t room = KORVO_MAX_RECORD_LENGTH;
  // Key 0 both ways, key 1 (a, a, a, b, b), the physical order both ways.
  std::vector<Bytes> seen;
  for (int16_t st = Read(BOP_GET_FIRST, room); st == 0; st = Read(BOP_GET_NEXT, room)) seen.push_back(f.record);
  EXPECT_EQ(seen, recs);
  seen.clear();
  for (int16_t st = Read(BOP_GET_LAST, room); st == 0; st = Read(BOP_GET_PREVIOUS, room)) seen.push_back(f.record);
  EXPECT_EQ(seen, std::vector<Bytes>(recs.rbegin(), recs.rend()));
  seen.clear();
  for (int16_t st = Read(BOP_GET_FIRST, room, 1); st == 0; st = Read(BOP_GET_NEXT, room, 1)) seen.push_back(f.record);
  EXPECT_EQ(seen, (std::vector<Bytes>{recs[0], recs[2], recs[4], recs[1], recs[3]}));
  seen.clear();
  for (int16_t st = Read(BOP_STEP_FIRST, room); st == 0; st = Read(BOP_STEP_NEXT, room)) seen.push_back(f.record);
  EXPECT_EQ(seen, recs);
  seen.clear();
  for (int16_t st = Read(BOP_STEP_LAST, room); st == 0; st = Read(BOP_STEP_PREVIOUS, room)) seen.push_back(f.record);
  EXPECT_EQ(seen, std::vector<Bytes>(recs.rbegin(), recs.rend()));

  // Get Equal and its kin, Get Direct.
  const Bytes id4 = LE(4, 4);
  std::memcpy(f.key, id4.data(), 4);
  ASSERT_EQ(Read(BOP_GET_EQUAL, room), 0);
  EXPECT_EQ(f.record, recs[3]);
  ASSERT_EQ(Read(BOP_GET_GREATER, room), 0);
  EXPECT_EQ(f.record, recs[4]);
  std::memcpy(f.key, id4.data(), 4);
  ASSERT_EQ(Read(BOP_GET_LE, room), 0);
  EXPECT_EQ(f.record, recs[3]);
  const uint32_t pos = f.Position();
  f.record.assign(room, 0);
  std::memcpy(f.record.data(), &pos, 4);
  f.length = static_cast<uint32_t>(room);
  ASSERT_EQ(BTRCALL(BOP_GET_DIRECT, f.block, f.record.data(), &f.length, f.key, 255, 0), 0);
  f.record.resize(f.length);
  EXPECT_EQ(f.record, recs[3]);
}

TEST_F(Variable, AShortBufferGetsWhatFitsAnd22AndTheReadGoesOn) {
  const Bytes first = Record(1, 1000);
  ASSERT_EQ(Insert(first), 0);
  ASSERT_EQ(Insert(Record(2, 30)), 0);
  ASSERT_EQ(Read(BOP_GET_FIRST, 25), BSTATUS_DATA_BUFFER);
  EXPECT_EQ(f.record, Bytes(first.begin(), first.begin() + 25));
  ASSERT_EQ(Read(BOP_GET_NEXT, 30), 0) << "the short read stood on its record";
  EXPECT_EQ(f.record, Record(2, 30));
  // The same inside a run read ahead, where a record longer than the fixed
  // part meets a buffer that takes the fixed part.
  ASSERT_EQ(Insert(Record(3, 1000)), 0);
  ASSERT_EQ(Insert(Record(4, 30)), 0);
  ASSERT_EQ(Read(BOP_GET_FIRST, 2000), 0);
  ASSERT_EQ(Read(BOP_GET_NEXT, 30), 0);  // reads the run
  ASSERT_EQ(Read(BOP_GET_NEXT, 40), BSTATUS_DATA_BUFFER);
  EXPECT_EQ(f.record, Record(3, 40));
  ASSERT_EQ(Read(BOP_GET_NEXT, 30), 0);
  EXPECT_EQ(f.record, Record(4, 30));
  ASSERT_EQ(Read(BOP_GET_PREVIOUS, 2000), 0);
  EXPECT_EQ(f.record, Record(3, 1000));
  ASSERT_EQ(Read(BOP_STEP_FIRST, 8), BSTATUS_DATA_BUFFER) << "shorter than the fixed part, too";
  EXPECT_EQ(f.record.size(), 8u);
  ASSERT_EQ(Read(BOP_STEP_NEXT, 100), 0);
  EXPECT_EQ(f.record, Record(2, 30));
  // An update through a block that read only part of its record writes what it is given.
  ASSERT_EQ(Read(BOP_GET_FIRST, 25), BSTATUS_DATA_BUFFER);
  Bytes fixedOnly = Record(1, kFixed);
  f.length = kFixed;
  ASSERT_EQ(BTRCALL(BOP_UPDATE, f.block, fixedOnly.data(), &f.length, f.key, 255, 0), 0);
  ASSERT_EQ(Read(BOP_GET_FIRST, 2000), 0);
  EXPECT_EQ(f.record, fixedOnly);
}

TEST_F(Variable, ExtendedReadsReachIntoTheVariablePart) {
  ASSERT_EQ(Insert(Record(1, 40)), 0);
  ASSERT_EQ(Insert(Record(2, 50)), 0);
  ASSERT_EQ(Insert(Record(3, 20)), 0);
  // No filter; extract the id and bytes 30..39 of each record.
  auto descriptor = [](uint16_t wanted) {
    Bytes d = Cat(Cat(LE(0, 2), Bytes{'E', 'G'}), Cat(LE(0, 2), LE(0, 2)));
    d = Cat(Cat(d, LE(wanted, 2)), LE(2, 2));
    d = Cat(Cat(d, Cat(LE(4, 2), LE(0, 2))), Cat(LE(10, 2), LE(30, 2)));
    d[0] = static_cast<uint8_t>(d.size());
    return d;
  };
  for (uint16_t op : {BOP_GET_NEXT_EXTENDED, BOP_STEP_NEXT_EXTENDED}) {
    ASSERT_EQ(Read(op == BOP_GET_NEXT_EXTENDED ? BOP_GET_FIRST : BOP_STEP_FIRST, 100), 0);
    Bytes buf = descriptor(2);
    buf.resize(1000);
    uint32_t len = 1000;
    ASSERT_EQ(BTRCALL(op, f.block, buf.data(), &len, f.key, 255, 0), 0);
    ASSERT_EQ(buf[0], 2);
    const Bytes second = Record(2, 50);
    // The count, then each record: length, position, its 4 + 10 bytes.
    const std::size_t bytesOfSecond = 2 + (6 + 14) + 6 + 4;
    EXPECT_EQ(Bytes(buf.begin() + bytesOfSecond, buf.begin() + bytesOfSecond + 10),
              Bytes(second.begin() + 30, second.begin() + 40));
    // Record 3 ends before byte 30.
    buf = descriptor(1);
    buf[2] = 'U';
    buf[3] = 'C';
    buf.resize(1000);
    len = 1000;
    EXPECT_EQ(BTRCALL(op, f.block, buf.data(), &len, f.key, 255, 0), BSTATUS_DESCRIPTOR);
  }
}

// Rows as long as these files allow come a few at a time from the storage:
// a call that stops just past such a run must still stand on the last
// record it returned, not on whatever the next run put in its place.
TEST_F(Variable, ExtendedReadsStopAtARunsEndAndGoOnFromIt) {
  for (uint32_t id = 1; id <= 12; ++id) ASSERT_EQ(Insert(Record(id, kFixed + 10)), 0);
  auto call = [&](uint16_t op, const char *start, std::size_t room, std::vector<uint32_t> *ids) {
    Bytes d = Cat(Cat(LE(0, 2), Bytes{static_cast<uint8_t>(start[0]), static_cast<uint8_t>(start[1])}),
                  Cat(LE(0, 2), LE(0, 2)));
    d = Cat(Cat(Cat(d, LE(100, 2)), LE(1, 2)), Cat(LE(4, 2), LE(0, 2)));
    d[0] = static_cast<uint8_t>(d.size());
    Bytes buf = d;
    buf.resize(std::max(room, d.size()));
    auto len = static_cast<uint32_t>(room);
    const int16_t st = BTRCALL(op, f.block, buf.data(), &len, f.key, 255, 0);
    ids->clear();
    for (std::size_t i = 0, at = 2; i < static_cast<std::size_t>(buf[0] | buf[1] << 8); ++i, at += 10)
      ids->push_back(buf[at + 6] | buf[at + 7] << 8);
    return st;
  };
  const std::vector<uint32_t> firstFive = {1, 2, 3, 4, 5}, theRest = {6, 7, 8, 9, 10, 11, 12};
  for (uint16_t op : {BOP_GET_NEXT_EXTENDED, BOP_STEP_NEXT_EXTENDED}) {
    ASSERT_EQ(Read(op == BOP_GET_NEXT_EXTENDED ? BOP_GET_FIRST : BOP_STEP_FIRST, 100), 0);
    std::vector<uint32_t> ids;
    EXPECT_EQ(call(op, "EG", 2 + 5 * 10, &ids), BSTATUS_BUFFER_FULL);
    EXPECT_EQ(ids, firstFive);
    if (op == BOP_GET_NEXT_EXTENDED) {
      EXPECT_EQ(Bytes(f.key, f.key + 4), Bytes({5, 0, 0, 0}));
    }
    EXPECT_EQ(call(op, "UC", 4096, &ids), BSTATUS_END_OF_FILE);
    EXPECT_EQ(ids, theRest);
  }
}

TEST_F(Variable, StatBulkLoadAndAddedKeys) {
  Bytes stat(512);
  uint32_t len = 512;
  ASSERT_EQ(BTRCALL(BOP_STAT, f.block, stat.data(), &len, f.key, 255, 0), 0);
  EXPECT_EQ(stat[BSPEC_FILE_FLAGS], BFILE_VARIABLE_LENGTH);

  std::vector<Bytes> recs = {Record(1, 17), Record(2, kFixed), Record(3, 5000)};
  Bytes all;
  std::vector<uint32_t> lengths;
  for (const Bytes &r : recs) {
    all.insert(all.end(), r.begin(), r.end());
    lengths.push_back(static_cast<uint32_t>(r.size()));
  }
  std::size_t failed = 0;
  ASSERT_EQ(recmgr::BulkInsertSized(f.block, all.data(), lengths.data(), recs.size(), &failed), 0);
  lengths[1] = kFixed - 1;
  EXPECT_EQ(recmgr::BulkInsertSized(f.block, all.data(), lengths.data(), recs.size(), &failed), BSTATUS_DATA_BUFFER);
  EXPECT_EQ(failed, 1u);
  std::vector<Bytes> seen;
  for (int16_t st = Read(BOP_GET_FIRST, 6000); st == 0; st = Read(BOP_GET_NEXT, 6000)) seen.push_back(f.record);
  EXPECT_EQ(seen, recs);

  // A key added later lies in the fixed part too.
  Bytes seg = BuildSpec(kFixed, {{{13, 4, BKEY_DUPLICATES, BTYPE_STRING}}});
  seg.erase(seg.begin(), seg.begin() + BSPEC_FILE_SIZE);
  len = static_cast<uint32_t>(seg.size());
  EXPECT_EQ(BTRCALL(BOP_CREATE_INDEX, f.block, seg.data(), &len, nullptr, 0, 0), 0);
  seg = BuildSpec(kFixed + 10, {{{15, 4, 0, BTYPE_STRING}}});
  seg.erase(seg.begin(), seg.begin() + BSPEC_FILE_SIZE);
  len = static_cast<uint32_t>(seg.size());
  EXPECT_EQ(BTRCALL(BOP_CREATE_INDEX, f.block, seg.data(), &len, nullptr, 0, 0), BSTATUS_KEY_POSITION);
  std::vector<std::string> problems;
  EXPECT_EQ(recmgr::CheckFile(path, &problems), 0) << (problems.empty() ? "" : problems.front());
}

}  // namespace
}  // namespace korvo::test
