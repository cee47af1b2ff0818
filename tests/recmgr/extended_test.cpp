// The extended reads: descriptors and their statuses, the filter checked
// against a plain walk with the same predicate written independently, the
// stops (records wanted, end, rejection limit, full buffer) and how the next
// call goes on from each, along key paths and in physical order.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "support.h"
#include "values.h"

namespace korvo::test {
namespace {

// Record layout: an integer (key 0, unique), an lstring name (key 1,
// case-insensitive, duplicates), a zstring and an unsigned that are no key,
// and two bytes of string.
constexpr std::size_t kLen = 24;
// The fields lie end to end: 4 + 10 + 6 + 2 + 2 = 24 = kLen. Offsets count from 0. The name's ten
// bytes are a count byte and up to nine characters.
constexpr uint16_t kIdOff = 0, kNameOff = 4, kNameLen = 10, kCityOff = 14, kCityLen = 6, kQtyOff = 20,
                   kTagOff = 22;

// The parts must be joined in the order of the offsets above, each at its full width, or every
// field after the wrong one shifts.
Bytes Row(int32_t id, const std::string &name, const std::string &city, uint16_t qty, const std::string &tag) {
  Bytes r = Cat(Cat(Cat(Cat(Int(id, 4), LStr(name, kNameLen)), Chars(city, kCityLen)), LE(qty, 2)), Chars(tag, 2));
  return r;
}

// One comparison of a record's field with a constant. The encoded value carries no length of its
// own, so value must hold exactly `length` bytes for the next term to start where a reader expects
// it.
struct Term {
  uint8_t type;
  uint16_t length, offset;
  uint8_t comparison, connector;
  Bytes value;
};

struct Field {
  uint16_t length, offset;
};

// A descriptor in parts, so that a test can change one and encode the rest unchanged. By default
// it has no filter, starts after the current record and extracts the id; with 100 records wanted,
// a small file reaches its end first.
struct Descriptor {
  std::string start = "UC";
  uint16_t rejectLimit = 0;
  std::vector<Term> terms;
  uint16_t wanted = 100;
  std::vector<Field> fields = {{4, kIdOff}};

  // Layout: total length at byte 0, signature at 2, rejection limit at 4, number of terms at 6,
  // the terms from 8, then records wanted, number of fields and four bytes for each field. A term
  // is seven bytes and its value. The default descriptor comes to 8 + 2 + 2 + 4 = 16 bytes.
  Bytes Encode() const {
    Bytes d = Cat(LE(0, 2), Bytes(start.begin(), start.end()));
    d = Cat(Cat(d, LE(rejectLimit, 2)), LE(terms.size(), 2));
    for (const Term &t : terms) {
      d.push_back(t.type);
      d = Cat(Cat(d, LE(t.length, 2)), LE(t.offset, 2));
      d.push_back(t.comparison);
      d.push_back(t.connector);
      d = Cat(d, t.value);
    }
    d = Cat(Cat(d, LE(wanted, 2)), LE(fields.size(), 2));
    for (const Field &f : fields) d = Cat(Cat(d, LE(f.length, 2)), LE(f.offset, 2));
    // The total length is known only now, so it replaces the two zero bytes put in at the start,
    // low byte first.
    d[0] = static_cast<uint8_t>(d.size());
    d[1] = static_cast<uint8_t>(d.size() >> 8);
    return d;
  }
};

Term IdIs(uint8_t comparison, int32_t id, uint8_t connector = BEXT_LAST) {
  return {BTYPE_INTEGER, 4, kIdOff, comparison, connector, Int(id, 4)};
}

// What one extended read returned.
struct Result {
  int16_t status = -1;
  std::vector<uint32_t> positions;
  std::vector<Bytes> extracted;
  std::size_t used = 0;
};

// Bytes one returned record takes: two for its length, four for its position, then the fields. The
// default id field gives 10, the whole record 30; the tests size their buffers from these numbers.
std::size_t EntrySize(const Descriptor &d) {
  std::size_t n = 6;
  for (const Field &f : d.fields) n += f.length;
  return n;
}

// Gives each test a new, empty file with both keys, open in `f`. Fill adds records, Call runs an
// extended read and takes its answer apart, and Ids turns extracted fields into numbers to
// compare.
class Extended : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("ext.btr");
    // The key positions count from 1 while the record offsets count from 0, hence 1 for the id and
    // kNameOff + 1 for the name.
    ASSERT_EQ(CreateFile(path, BuildSpec(kLen, {{{1, 4, 0, BTYPE_INTEGER}},
                                                {{kNameOff + 1, kNameLen, BKEY_DUPLICATES | BKEY_MODIFIABLE |
                                                                              BKEY_CASE_INSENSITIVE,
                                                  BTYPE_LSTRING}}})),
              0);
    f = std::make_unique<Btr>(kLen);
    ASSERT_EQ(f->Open(path), 0);
  }

  // Ids 1 to n go in ascending order into a new file, so a record's position equals its id, which
  // the tests use freely. The names alternate between two values, so key 1 is full of duplicates.
  void Fill(int n) {
    for (int i = 1; i <= n; ++i) ASSERT_EQ(f->Insert(Row(i, i % 2 ? "odd" : "EVEN", "c", 0, "t")), 0);
  }

  // One call with a data buffer of exactly `size` bytes (at least the
  // descriptor's), so that a write past it is a length the test sees.
  Result Call(uint16_t op, const Bytes &desc, std::size_t size, int8_t key = 0, const Descriptor *shape = nullptr) {
    Result r;
    // The buffer holds the whole descriptor even when `size` is smaller, so a test can state a
    // data length shorter than the descriptor without the copy below overrunning. The guard starts
    // after the longer of the two.
    Bytes buf(std::max(size, desc.size()) + 16, 0xEE);  // a tail of guard bytes
    std::copy(desc.begin(), desc.end(), buf.begin());
    auto len = static_cast<uint32_t>(size);
    r.status = BTRCALL(op, f->block, buf.data(), &len, f->key, 255, key);
    for (std::size_t i = std::max(size, desc.size()); i < buf.size(); ++i)
      EXPECT_EQ(buf[i], 0xEE) << "written past the buffer at " << i;
    // These four statuses come with a result in the buffer, even if it holds no records. With any
    // other status the descriptor must still be there byte for byte, and there is nothing to
    // parse.
    if (r.status != 0 && r.status != BSTATUS_END_OF_FILE && r.status != BSTATUS_FILTER_LIMIT &&
        r.status != BSTATUS_BUFFER_FULL) {
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(desc.size())), desc) << "the buffer changed";
      return r;
    }
    r.used = len;
    EXPECT_LE(len, size);
    // The result is a two-byte count, then for each record its length, its position and its
    // fields. One id-only record takes 2 + 10 = 12 bytes.
    const std::size_t count = LE16(buf, 0);
    std::size_t at = 2;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t n = LE16(buf, at);
      if (shape != nullptr) {
        EXPECT_EQ(n + 6, EntrySize(*shape));
      }
      // The position comes as two 16-bit halves, the low one first: halves 1 and 2 make 1 + 2 *
      // 65536 = 131073.
      r.positions.push_back(static_cast<uint32_t>(LE16(buf, at + 2) | LE16(buf, at + 4) << 16));
      r.extracted.emplace_back(buf.begin() + static_cast<long>(at + 6), buf.begin() + static_cast<long>(at + 6 + n));
      at += 6 + n;
    }
    // The entries must end exactly at the returned length, so a wrong count or entry length shows
    // up here.
    EXPECT_EQ(at, len);
    return r;
  }
  // Encodes the descriptor and also passes it as the shape, so that each entry's size is checked
  // against its fields. The raw overload, used for damaged descriptors, has no shape to check
  // against.
  Result Call(uint16_t op, const Descriptor &d, std::size_t size = 4096, int8_t key = 0) {
    return Call(op, d.Encode(), size, key, &d);
  }
  static std::size_t LE16(const Bytes &b, std::size_t at) { return b[at] | b[at + 1] << 8; }

  // The ids a result extracted with the default field (the id).
  static std::vector<int> Ids(const Result &r) {
    // Reads four bytes of each entry, low byte first, so the descriptor must extract the id as its
    // first field.
    std::vector<int> ids;
    for (const Bytes &e : r.extracted) ids.push_back(static_cast<int>(e[0] | e[1] << 8 | e[2] << 16 | e[3] << 24));
    return ids;
  }

  TempDir dir;
  std::string path;
  // Declared after dir, so it is destroyed before it: the Btr goes before the directory that holds
  // its file.
  std::unique_ptr<Btr> f;
};


// Every fault a descriptor can have, and a sound one beside each kind, all
// from the first record along key 0. A refused descriptor moves nothing.
TEST_F(Extended, DescriptorsAndTheirStatuses) {
  Fill(5);
  struct Case {
    const char *name;
    Bytes desc;
    std::size_t size;  // the data length given
    int16_t status;
  };
  // With five records and a start after the first, a sound descriptor returns four of the 100
  // wanted and stops at the end of the file. That is why sound cases below expect the end-of-file
  // status and not success.
  const Descriptor sound;
  const Bytes good = sound.Encode();
  // Changes a part before encoding, so the total length and the counts stay consistent and only
  // the intended fault is left.
  auto with = [](auto change) {
    Descriptor d;
    change(d);
    return d.Encode();
  };
  // Changes one byte after encoding, so a length or count can contradict the bytes that follow. In
  // the 16-byte default, byte 0 is the total length, byte 6 the number of terms and byte 10, size
  // less 6, the number of fields.
  auto patched = [&](std::size_t at, uint8_t byte) {
    Bytes b = good;
    b[at] = byte;
    return b;
  };
  auto term = [&](Term t) { return with([&](Descriptor &d) { d.terms = {t}; }); };
  // The extra byte is counted in the total length, so the length is true but the parts end one
  // byte before it.
  const Bytes trailing = [&] {
    Bytes b = Cat(good, Bytes{0});
    b[0] = static_cast<uint8_t>(b.size());
    return b;
  }();
  const std::vector<Case> cases = {
      {"sound", good, 4096, BSTATUS_END_OF_FILE},
      {"sound, at \"EG\"", with([](Descriptor &d) { d.start = "EG"; }), 4096, BSTATUS_END_OF_FILE},
      {"sound, records wanted reached", with([](Descriptor &d) { d.wanted = 2; }), 4096, BSTATUS_SUCCESS},
      {"total length past the data length", good, good.size() - 1, BSTATUS_DESCRIPTOR},
      {"data length too short for a header", good, 3, BSTATUS_DESCRIPTOR},
      {"total length shorter than its parts", patched(0, static_cast<uint8_t>(good.size() - 1)), 4096,
       BSTATUS_DESCRIPTOR},
      {"total length of a header only", patched(0, 4), 4096, BSTATUS_DESCRIPTOR},
      {"bytes after the extractor", trailing, 4096, BSTATUS_DESCRIPTOR},
      {"unknown signature", with([](Descriptor &d) { d.start = "UX"; }), 4096, BSTATUS_DESCRIPTOR},
      {"signature in lower case", with([](Descriptor &d) { d.start = "uc"; }), 4096, BSTATUS_DESCRIPTOR},
      {"more terms than bytes", patched(6, 200), 4096, BSTATUS_DESCRIPTOR},
      {"term value past the descriptor",
       [&] {
         // The descriptor has 16 + 11 = 27 bytes. Its term starts at byte 8 with the type, so byte
         // 9 is the low byte of the length; with 40 the value would run from byte 15 to byte 55.
         Bytes b = term(IdIs(BEXT_EQUAL, 3));
         b[9] = 40;  // the term's length byte, now longer than the rest
         return b;
       }(),
       4096, BSTATUS_DESCRIPTOR},
      {"term offset past the record", term({BTYPE_STRING, 1, kLen, BEXT_EQUAL, 0, {0}}), 4096, BSTATUS_DESCRIPTOR},
      {"term ends past the record", term({BTYPE_STRING, 2, kLen - 1, BEXT_EQUAL, 0, {0, 0}}), 4096,
       BSTATUS_DESCRIPTOR},
      {"term ends at the record's end", term({BTYPE_STRING, 2, kTagOff, BEXT_EQUAL, 0, Chars("t", 2)}), 4096,
       BSTATUS_END_OF_FILE},
      {"term of length 0", term({BTYPE_STRING, 0, 0, BEXT_EQUAL, 0, {}}), 4096, BSTATUS_DESCRIPTOR},
      {"unknown field type", term({12, 4, 0, BEXT_EQUAL, 0, Int(1, 4)}), 4096, BSTATUS_DESCRIPTOR},
      {"float of 2 bytes", term({BTYPE_FLOAT, 2, 0, BEXT_EQUAL, 0, Int(1, 2)}), 4096, BSTATUS_DESCRIPTOR},
      {"date of 4 bytes", term({BTYPE_DATE, 4, 0, BEXT_EQUAL, 0, Int(1, 4)}), 4096, BSTATUS_END_OF_FILE},
      {"integer of 3 bytes", term({BTYPE_INTEGER, 3, 0, BEXT_EQUAL, 0, Int(1, 3)}), 4096, BSTATUS_DESCRIPTOR},
      {"unsigned of 3 bytes", term({BTYPE_UNSIGNED, 3, 0, BEXT_EQUAL, 0, Int(1, 3)}), 4096, BSTATUS_DESCRIPTOR},
      {"comparison 0", term(IdIs(0, 1)), 4096, BSTATUS_DESCRIPTOR},
      {"comparison 7", term(IdIs(7, 1)), 4096, BSTATUS_DESCRIPTOR},
      {"case-insensitive comparison 7", term({BTYPE_STRING, 2, kTagOff, 32 + 7, 0, Chars("t", 2)}), 4096,
       BSTATUS_DESCRIPTOR},
      {"case-insensitive on a number", term(IdIs(BEXT_CASE_INSENSITIVE + BEXT_EQUAL, 1)), 4096, BSTATUS_DESCRIPTOR},
      {"unknown connector", with([](Descriptor &d) { d.terms = {IdIs(BEXT_GREATER, 0, 3), IdIs(BEXT_LESS, 9)}; }),
       4096, BSTATUS_DESCRIPTOR},
      {"connector on the last term", term(IdIs(BEXT_EQUAL, 1, BEXT_AND)), 4096, BSTATUS_DESCRIPTOR},
      {"no connector before another term",
       with([](Descriptor &d) { d.terms = {IdIs(BEXT_GREATER, 0, BEXT_LAST), IdIs(BEXT_LESS, 9)}; }), 4096,
       BSTATUS_DESCRIPTOR},
      {"zero records wanted", with([](Descriptor &d) { d.wanted = 0; }), 4096, BSTATUS_DESCRIPTOR},
      {"zero fields", with([](Descriptor &d) { d.fields.clear(); }), 4096, BSTATUS_DESCRIPTOR},
      {"more fields than bytes", patched(good.size() - 6, 9), 4096, BSTATUS_DESCRIPTOR},
      {"field of length 0", with([](Descriptor &d) { d.fields = {{0, 0}}; }), 4096, BSTATUS_DESCRIPTOR},
      {"field offset past the record", with([](Descriptor &d) { d.fields = {{1, kLen}}; }), 4096,
       BSTATUS_DESCRIPTOR},
      {"field ends past the record", with([](Descriptor &d) { d.fields = {{kLen, 1}}; }), 4096,
       BSTATUS_DESCRIPTOR},
      {"field offset near 65535", with([](Descriptor &d) { d.fields = {{2, 65535}}; }), 4096, BSTATUS_DESCRIPTOR},
      {"whole record as a field", with([](Descriptor &d) { d.fields = {{kLen, 0}}; }), 4096, BSTATUS_END_OF_FILE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from position 1, because the sound ones move the block.
    ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
    const Result r = Call(BOP_GET_NEXT_EXTENDED, c.desc, c.size);
    EXPECT_EQ(r.status, c.status);
    if (c.status == BSTATUS_DESCRIPTOR) {
      EXPECT_EQ(f->Position(), 1u) << "a refused descriptor moved the block";
    }
  }
}

TEST_F(Extended, CallsThatCannotStart) {
  Fill(3);
  const Bytes d = Descriptor{}.Encode();
  // Goes straight to BTRCALL, because Call cannot pass a null buffer, a null length or a short key
  // buffer.
  auto call = [&](uint16_t op, void *data, uint32_t *len, void *key, uint8_t keyLength, int8_t keyNumber) {
    return BTRCALL(op, f->block, data, len, key, keyLength, keyNumber);
  };
  // The same buffer and length serve all the calls here, so each call finds what the one before it
  // left. The refused ones must leave the descriptor usable for the last, which reads on to the
  // end.
  Bytes buf = d;
  buf.resize(256);
  uint32_t len = 256;
  // No position yet: a block just opened.
  ASSERT_EQ(f->Close(), 0);
  // Opening again gives a block that has read nothing, so none of the four reads has a record to
  // start from.
  ASSERT_EQ(f->Open(path), 0);
  for (uint16_t op : {BOP_GET_NEXT_EXTENDED, BOP_GET_PREVIOUS_EXTENDED, BOP_STEP_NEXT_EXTENDED,
                      BOP_STEP_PREVIOUS_EXTENDED})
    EXPECT_EQ(call(op, buf.data(), &len, f->key, 255, 0), BSTATUS_INVALID_POSITION) << op;
  ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
  // The position was set along key 0. Key 1 exists but is not the path in use, key 5 does not
  // exist, and three bytes cannot hold the four-byte key 0.
  EXPECT_EQ(call(BOP_GET_NEXT_EXTENDED, buf.data(), &len, f->key, 255, 1), BSTATUS_DIFFERENT_KEY);
  EXPECT_EQ(call(BOP_GET_NEXT_EXTENDED, buf.data(), &len, f->key, 255, 5), BSTATUS_INVALID_KEY);
  EXPECT_EQ(call(BOP_GET_NEXT_EXTENDED, buf.data(), &len, f->key, 3, 0), BSTATUS_KEY_BUFFER);
  EXPECT_EQ(call(BOP_GET_NEXT_EXTENDED, nullptr, &len, f->key, 255, 0), BSTATUS_DATA_BUFFER);
  EXPECT_EQ(call(BOP_STEP_NEXT_EXTENDED, buf.data(), nullptr, nullptr, 0, 0), BSTATUS_DATA_BUFFER);
  // After a Step the block has a position but no key path.
  ASSERT_EQ(f->Op(BOP_STEP_FIRST), 0);
  EXPECT_EQ(call(BOP_GET_NEXT_EXTENDED, buf.data(), &len, f->key, 255, 0), BSTATUS_INVALID_POSITION);
  // The same position serves a physical read, which needs no key buffer: records 2 and 3 come
  // back, then the end.
  EXPECT_EQ(call(BOP_STEP_NEXT_EXTENDED, buf.data(), &len, nullptr, 0, 0), BSTATUS_END_OF_FILE);
}

// "EG" takes the current record, "UC" starts after it; a current record
// deleted meanwhile is skipped by both.
TEST_F(Extended, StartAtOrAfterTheCurrentRecord) {
  Fill(6);
  struct Case {
    uint16_t op;
    const char *start;
    std::vector<int> ids;
  };
  const std::vector<Case> cases = {
      {BOP_GET_NEXT_EXTENDED, "EG", {3, 4}},     {BOP_GET_NEXT_EXTENDED, "UC", {4, 5}},
      {BOP_GET_PREVIOUS_EXTENDED, "EG", {3, 2}}, {BOP_GET_PREVIOUS_EXTENDED, "UC", {2, 1}},
      {BOP_STEP_NEXT_EXTENDED, "EG", {3, 4}},    {BOP_STEP_NEXT_EXTENDED, "UC", {4, 5}},
      {BOP_STEP_PREVIOUS_EXTENDED, "EG", {3, 2}}, {BOP_STEP_PREVIOUS_EXTENDED, "UC", {2, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " " + c.start);
    Descriptor d;
    d.start = c.start;
    d.wanted = 2;
    // Each case starts on record 3 by key, which also gives the Step reads their physical
    // position. Going forward, "EG" yields 3 and 4, "UC" 4 and 5.
    ASSERT_EQ(f->Seek(BOP_GET_EQUAL, Int(3, 4)), 0);
    const Result r = Call(c.op, d);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(Ids(r), c.ids);
    EXPECT_EQ(r.positions, std::vector<uint32_t>(c.ids.begin(), c.ids.end()));  // inserted in id order
  }
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, Int(3, 4)), 0);
  ASSERT_EQ(f->Op(BOP_DELETE), 0);
  Descriptor d;
  d.start = "EG";
  d.wanted = 1;
  // Record 3 is gone, so although "EG" would include it, the first record returned is 4.
  EXPECT_EQ(Ids(Call(BOP_GET_NEXT_EXTENDED, d)), std::vector<int>{4});
}

// Where each stop leaves the block, what it returns, and that the next call
// goes on from there with nothing skipped or repeated.
TEST_F(Extended, StopsAndWhereTheNextCallGoesOn) {
  Fill(10);
  Descriptor d;
  d.start = "EG";
  d.wanted = 3;
  ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
  Result r = Call(BOP_GET_NEXT_EXTENDED, d);
  ASSERT_EQ(r.status, BSTATUS_SUCCESS);
  EXPECT_EQ(Ids(r), (std::vector<int>{1, 2, 3}));
  // A two-byte count and three entries of ten bytes: 32.
  EXPECT_EQ(r.used, 2 + 3 * 10u);
  EXPECT_EQ(Bytes(f->key, f->key + 4), Int(3, 4)) << "the key buffer holds the last record's key";
  // A plain Get Next goes on from the last record examined.
  ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);
  EXPECT_EQ(f->Position(), 4u);

  // Room for two records: 60 with those two; the third comes first next time.
  d.start = "UC";
  // 31 bytes, one short of the 32 that three records need. Record 7 does not fit, so the block
  // must stay on 6; if it moved on to 7, the next "UC" call would skip that record.
  r = Call(BOP_GET_NEXT_EXTENDED, d, 2 + 2 * 10 + 9);
  ASSERT_EQ(r.status, BSTATUS_BUFFER_FULL);
  EXPECT_EQ(Ids(r), (std::vector<int>{5, 6}));
  EXPECT_EQ(f->Position(), 6u);
  r = Call(BOP_GET_NEXT_EXTENDED, d);
  EXPECT_EQ(Ids(r), (std::vector<int>{7, 8, 9}));
  // Room for no record at all: 60 with none, nothing moves.
  Descriptor whole = d;
  whole.fields = {{kLen, 0}};
  // The length is the descriptor's own 16 bytes, the least that is not refused as too short, while
  // one whole record would need 2 + 30 = 32.
  r = Call(BOP_GET_NEXT_EXTENDED, whole, whole.Encode().size());
  ASSERT_EQ(r.status, BSTATUS_BUFFER_FULL);
  EXPECT_TRUE(r.positions.empty());
  EXPECT_EQ(f->Position(), 9u);

  // The rejection limit: ids below 8 are rejected, at most two of them.
  ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
  d.terms = {IdIs(BEXT_GREATER_OR_EQUAL, 8)};
  d.rejectLimit = 2;
  // Starting after record 1, records 2 and 3 are rejected and the limit of two is reached on 3.
  r = Call(BOP_GET_NEXT_EXTENDED, d);
  ASSERT_EQ(r.status, BSTATUS_FILTER_LIMIT);
  EXPECT_TRUE(r.positions.empty());
  EXPECT_EQ(f->Position(), 3u) << "the block stands on the last record rejected";
  EXPECT_EQ(Bytes(f->key, f->key + 4), Int(3, 4));
  d.rejectLimit = 5;  // 4 to 7 rejected, then 8, 9, 10
  // Starting after 3, the four rejections of 4 to 7 stay under the limit of five, so the call ends
  // on the three records wanted.
  r = Call(BOP_GET_NEXT_EXTENDED, d);
  ASSERT_EQ(r.status, BSTATUS_SUCCESS);
  EXPECT_EQ(Ids(r), (std::vector<int>{8, 9, 10}));

  // The end: 9 with what it has; again 9 with nothing, the block stays.
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, Int(7, 4)), 0);
  d.rejectLimit = 0;
  d.terms.clear();
  d.wanted = 50;
  r = Call(BOP_GET_NEXT_EXTENDED, d);
  ASSERT_EQ(r.status, BSTATUS_END_OF_FILE);
  EXPECT_EQ(Ids(r), (std::vector<int>{8, 9, 10}));
  // The block already stands on the last record, so there is nothing after it to examine. The
  // plain Get Previous below shows that the position and key path survive an end of file.
  r = Call(BOP_GET_NEXT_EXTENDED, d);
  ASSERT_EQ(r.status, BSTATUS_END_OF_FILE);
  EXPECT_TRUE(r.positions.empty());
  EXPECT_EQ(f->Position(), 10u);
  ASSERT_EQ(f->Op(BOP_GET_PREVIOUS), 0);
  EXPECT_EQ(f->Position(), 9u);

  // The same stops backwards in physical order.
  ASSERT_EQ(f->Op(BOP_STEP_LAST), 0);
  d.start = "EG";
  d.wanted = 4;
  // Room for three entries although four are wanted, so the full buffer is what stops the call, on
  // record 8.
  r = Call(BOP_STEP_PREVIOUS_EXTENDED, d, 2 + 3 * 10);
  ASSERT_EQ(r.status, BSTATUS_BUFFER_FULL);
  EXPECT_EQ(Ids(r), (std::vector<int>{10, 9, 8}));
  ASSERT_EQ(f->Op(BOP_STEP_PREVIOUS), 0) << "a plain Step goes on from the last record returned";
  EXPECT_EQ(f->Position(), 7u);
  d.start = "UC";
  d.terms = {IdIs(BEXT_LESS, 3)};
  d.rejectLimit = 3;
  // From 7 backwards, 6, 5 and 4 fail `id < 3` and use up the limit. The next call rejects only 3,
  // returns 2 and 1, and meets the start of the file.
  r = Call(BOP_STEP_PREVIOUS_EXTENDED, d);
  ASSERT_EQ(r.status, BSTATUS_FILTER_LIMIT);
  EXPECT_EQ(f->Position(), 4u);
  r = Call(BOP_STEP_PREVIOUS_EXTENDED, d);
  ASSERT_EQ(r.status, BSTATUS_END_OF_FILE);
  EXPECT_EQ(Ids(r), (std::vector<int>{2, 1}));
}

// Extraction: several fields, in the order asked, overlapping allowed.
TEST_F(Extended, FieldsComeOutInTheOrderAsked) {
  ASSERT_EQ(f->Insert(Row(7, "Ann", "Oslo", 513, "xy")), 0);
  Descriptor d;
  d.start = "EG";
  // The order differs from the record's, and the last field is the first byte of the one before
  // it. The quantity 513 is stored as bytes 1 and 2, so swapped bytes would show.
  d.fields = {{2, kTagOff}, {2, kQtyOff}, {6, kNameOff}, {1, kNameOff}};
  ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
  const Result r = Call(BOP_GET_NEXT_EXTENDED, d);
  // The only record is returned, but 100 were wanted, so the read ends at the end of the file.
  ASSERT_EQ(r.status, BSTATUS_END_OF_FILE);
  ASSERT_EQ(r.extracted.size(), 1u);
  const Bytes name = LStr("Ann", kNameLen);
  // The name's first six bytes are its count, the three letters and two bytes after them; the last
  // field repeats the count, 3.
  EXPECT_EQ(r.extracted[0], Cat(Cat(Cat(Chars("xy", 2), LE(513, 2)), Bytes(name.begin(), name.begin() + 6)), Bytes{3}));
}

// The filter's own oracle: each type compared by its meaning (numbers as
// numbers, texts as their characters), not by the record manager's forms.
struct Oracle {
  // The Windows-1252 letters with an upper case.
  static uint8_t Upper(uint8_t c) {
    // In these ranges the upper case lies 0x20 below the lower. 0xF7 is the division sign and has
    // no case; the four letters in the switch have their upper case elsewhere.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<uint8_t>(c - 0x20);
    switch (c) {
      case 0x9A: return 0x8A;
      case 0x9C: return 0x8C;
      case 0x9E: return 0x8E;
      case 0xFF: return 0x9F;
      default: return c;
    }
  }
  // Reduces a field to the characters that count. An lstring's count is capped at n - 1, since
  // random bytes may claim more than the field holds; a zstring ends at its first zero or at the
  // field's end; a plain string keeps all its bytes, fill included.
  static std::string Text(uint8_t type, const uint8_t *p, std::size_t n, bool fold) {
    std::string s;
    if (type == BTYPE_LSTRING) {
      s.assign(reinterpret_cast<const char *>(p + 1), std::min<std::size_t>(p[0], n - 1));
    } else if (type == BTYPE_ZSTRING) {
      s.assign(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), n));
    } else {
      s.assign(reinterpret_cast<const char *>(p), n);
    }
    if (fold)
      for (char &c : s) c = static_cast<char>(Upper(static_cast<uint8_t>(c)));
    return s;
  }
  // Returns -1, 0 or 1 for the record's field against the term's value. Folding is on when the
  // case flag has been added to the comparison code, which Holds takes off again with % 32.
  static int Order(const Term &t, const uint8_t *record) {
    const uint8_t *field = record + t.offset;
    const uint8_t *value = t.value.data();
    const bool fold = t.comparison > BEXT_CASE_INSENSITIVE;
    if (t.type == BTYPE_INTEGER || t.type == BTYPE_UNSIGNED) {
      auto load = [&](const uint8_t *p) {
        uint64_t v = 0;
        for (std::size_t i = 0; i < t.length; ++i) v |= uint64_t{p[i]} << (8 * i);
        // Extends the sign of a short integer: the single byte 0xFF becomes -1, not 255. Eight
        // bytes are left out because they need no extension and a shift by 64 is undefined.
        if (t.type == BTYPE_INTEGER && t.length < 8 && (p[t.length - 1] & 0x80)) v |= ~uint64_t{0} << (8 * t.length);
        return v;
      };
      const uint64_t a = load(field), b = load(value);
      if (t.type == BTYPE_INTEGER)
        return static_cast<int64_t>(a) < static_cast<int64_t>(b) ? -1 : static_cast<int64_t>(a) > static_cast<int64_t>(b);
      return a < b ? -1 : a > b;
    }
    // std::string compares chars as unsigned bytes, so accented letters sort after ASCII, and a
    // text sorts before a longer one that begins with it.
    const int c = Text(t.type, field, t.length, fold).compare(Text(t.type, value, t.length, fold));
    return c < 0 ? -1 : c > 0;
  }
  static bool Holds(const Term &t, const uint8_t *record) {
    const int o = Order(t, record);
    switch (t.comparison % 32) {
      case BEXT_EQUAL: return o == 0;
      case BEXT_GREATER: return o > 0;
      case BEXT_LESS: return o < 0;
      case BEXT_NOT_EQUAL: return o != 0;
      case BEXT_GREATER_OR_EQUAL: return o >= 0;
      default: return o <= 0;
    }
  }
  // Joins the terms strictly from left to right, with no precedence for AND; the connector between
  // two terms is stored in the first. A OR B AND C means (A OR B) AND C, so it fails when C does,
  // even if A holds.
  static bool Passes(const std::vector<Term> &terms, const uint8_t *record) {
    if (terms.empty()) return true;
    bool r = Holds(terms[0], record);
    for (std::size_t i = 1; i < terms.size(); ++i) {
      const bool v = Holds(terms[i], record);
      r = terms[i - 1].connector == BEXT_AND ? (r && v) : (r || v);
    }
    return r;
  }
};

// Random records and random filters; every walk read in chunks of random
// size must give what a plain record-by-record walk with the oracle's
// predicate gives: the same records, positions and fields, in the same order.
TEST_F(Extended, FilterAgreesWithAPlainWalkOnRandomData) {
  // The seed is fixed, so a failing round meets the same data and filter when the same build runs
  // again.
  std::mt19937 rng(20261217);
  auto pick = [&](auto const &v) { return v[rng() % v.size()]; };
  // Short words that differ only in case or begin with one another, and the empty one. The longest
  // has nine letters, all that a name field holds. With 300 records on twelve words, key 1 has
  // long runs of duplicates.
  const std::vector<std::string> words = {"", "a", "A", "ab", "aB", "abc", "b", "B", "ba", "zz", "Zed", "abcdefghi"};
  std::vector<int32_t> ids(300);
  // Distinct values from -1000 to 1093, as the unique key requires, with negative ones to test the
  // sign. Shuffling them makes physical order differ from key order.
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i * 7) - 1000;
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<Bytes> records;
  for (int32_t id : ids) {
    const std::string tag = {static_cast<char>(pick(std::string("aAbB"))), static_cast<char>(pick(std::string("xyXY")))};
    records.push_back(Row(id, pick(words), pick(words).substr(0, 5), static_cast<uint16_t>(rng() % 600), tag));
    ASSERT_EQ(f->Insert(records.back()), 0);
  }
  // Delete a few, so that positions have gaps.
  for (int i = 0; i < 10; ++i) {
    // Indexes 0, 13 and so on to 117 are ten different records. Their rows stay in `records`, so a
    // filter may also use a value that is no longer in the file.
    ASSERT_EQ(f->Seek(BOP_GET_EQUAL, Int(ids[static_cast<std::size_t>(i) * 13], 4)), 0);
    ASSERT_EQ(f->Op(BOP_DELETE), 0);
  }

  struct Kind {
    uint8_t type;
    uint16_t length, offset;
  };
  // The last two kinds read the quantity's bytes singly: the low one as signed, so 200 counts as
  // -56, and the high one as unsigned.
  const std::vector<Kind> kinds = {{BTYPE_INTEGER, 4, kIdOff},   {BTYPE_LSTRING, kNameLen, kNameOff},
                                   {BTYPE_ZSTRING, kCityLen, kCityOff}, {BTYPE_UNSIGNED, 2, kQtyOff},
                                   {BTYPE_STRING, 2, kTagOff},   {BTYPE_INTEGER, 1, kQtyOff},
                                   {BTYPE_UNSIGNED, 1, kQtyOff + 1}};
  auto randomTerm = [&](uint8_t connector) {
    const Kind k = pick(kinds);
    Term t{k.type, k.length, k.offset, static_cast<uint8_t>(1 + rng() % 6), connector, {}};
    // pick returns a copy, and binding it to this const reference keeps that copy alive to the end
    // of the lambda.
    const Bytes &from = pick(records);  // a value that occurs, mostly
    t.value.assign(from.begin() + k.offset, from.begin() + k.offset + k.length);
    if (rng() % 4 == 0)
      for (auto &b : t.value) b = static_cast<uint8_t>(rng());
    const bool text = k.type == BTYPE_STRING || k.type == BTYPE_LSTRING || k.type == BTYPE_ZSTRING;
    // Only texts get the case flag; on a number the descriptor would be refused.
    if (text && rng() % 2) t.comparison += BEXT_CASE_INSENSITIVE;
    return t;
  };

  struct Walk {
    uint16_t first, plain, extended;
    int8_t key;
  };
  // Each row pairs an extended read with the plain reads that cover the same records in the same
  // direction. The sixty rounds use each of the six rows ten times.
  const std::vector<Walk> walks = {{BOP_GET_FIRST, BOP_GET_NEXT, BOP_GET_NEXT_EXTENDED, 0},
                                   {BOP_GET_LAST, BOP_GET_PREVIOUS, BOP_GET_PREVIOUS_EXTENDED, 0},
                                   {BOP_GET_FIRST, BOP_GET_NEXT, BOP_GET_NEXT_EXTENDED, 1},
                                   {BOP_GET_LAST, BOP_GET_PREVIOUS, BOP_GET_PREVIOUS_EXTENDED, 1},
                                   {BOP_STEP_FIRST, BOP_STEP_NEXT, BOP_STEP_NEXT_EXTENDED, 0},
                                   {BOP_STEP_LAST, BOP_STEP_PREVIOUS, BOP_STEP_PREVIOUS_EXTENDED, 0}};
  for (int round = 0; round < 60; ++round) {
    Descriptor d;
    const std::size_t terms = rng() % 4;
    // Only the final term may carry BEXT_LAST, and the others need a real connector, or the
    // descriptor would be refused. With no terms at all, each record passes.
    for (std::size_t i = 0; i < terms; ++i)
      d.terms.push_back(randomTerm(i + 1 == terms ? uint8_t{BEXT_LAST} : static_cast<uint8_t>(1 + rng() % 2)));
    d.fields.clear();
    for (std::size_t i = 0, n = 1 + rng() % 3; i < n; ++i) {
      const auto offset = static_cast<uint16_t>(rng() % kLen);
      // The length is drawn from what is left after the offset, so a field never passes the
      // record's end: offset 20 allows 1 to 4 bytes.
      d.fields.push_back({static_cast<uint16_t>(1 + rng() % (kLen - offset)), offset});
    }
    const Walk w = walks[static_cast<std::size_t>(round) % walks.size()];
    SCOPED_TRACE("round " + std::to_string(round) + " op " + std::to_string(w.extended) + " key " +
                 std::to_string(w.key));

    std::vector<uint32_t> wantPositions;
    std::vector<Bytes> wantFields;
    // The expected answer: plain reads visit each record on the path and the oracle decides, so
    // the extended filter plays no part in it.
    for (int16_t st = f->Op(w.first, w.key); st == 0; st = f->Op(w.plain, w.key)) {
      if (!Oracle::Passes(d.terms, f->record.data())) continue;
      wantPositions.push_back(f->Position());
      Bytes e;
      for (const Field &x : d.fields) e = Cat(e, Bytes(f->record.begin() + x.offset, f->record.begin() + x.offset + x.length));
      wantFields.push_back(e);
    }

    std::vector<uint32_t> gotPositions;
    std::vector<Bytes> gotFields;
    ASSERT_EQ(f->Op(w.first, w.key), 0);
    // The first call must include the record just read; later ones start after the last record
    // examined, or it would come back twice.
    d.start = "EG";
    // Each successful call returns at least one of the 290 records, so 400 calls are enough, and a
    // read that stopped advancing would still leave the loop.
    for (int calls = 0; calls < 400; ++calls) {
      d.wanted = static_cast<uint16_t>(1 + rng() % 40);
      // The buffer cannot fill up: 40 records of three whole-record fields take 2 + 40 * 78 = 3122
      // bytes. The rejection limit stays 0, which must not stop a read, so only success and the
      // end are accepted.
      const Result r = Call(w.extended, d, 4096, w.key);
      ASSERT_TRUE(r.status == 0 || r.status == BSTATUS_END_OF_FILE) << r.status;
      gotPositions.insert(gotPositions.end(), r.positions.begin(), r.positions.end());
      gotFields.insert(gotFields.end(), r.extracted.begin(), r.extracted.end());
      if (r.status == BSTATUS_END_OF_FILE) break;
      // Success means the wanted number was reached exactly; a shorter result is allowed only at
      // the end of the file.
      EXPECT_EQ(r.positions.size(), d.wanted);
      d.start = "UC";
    }
    EXPECT_EQ(gotPositions, wantPositions);
    EXPECT_EQ(gotFields, wantFields);
  }
}

}  // namespace
}  // namespace korvo::test
