// Reads kept in memory for the next read of the same (walks along a key,
// Get Equal by code): after any write, here or elsewhere, committed,
// rolled back or failed, the next read gives the file as it now is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "company_fixture.h"
#include "peer_run.h"

namespace korvo::test {
namespace {

int16_t Txn(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

std::string Code(int i) { return "K" + std::to_string(1000 + i); }

// The file as it should read: every record by code, in key 0's order (the
// codes are plain characters, so the map's order is the key's).
using Model = std::map<std::string, Bytes>;

void Put16(Bytes &d, std::size_t v) {
  d.push_back(static_cast<uint8_t>(v));
  d.push_back(static_cast<uint8_t>(v >> 8));
}

// The file by Get Next Extended from Get First on, 7 whole records a call.
std::vector<Bytes> ExtendedWalk(Btr &b) {
  constexpr std::size_t kPerCall = 7, kEntry = 2 + 4 + kRecLen;
  std::vector<Bytes> out;
  int16_t st = b.Op(BOP_GET_FIRST);
  for (const char *start = "EG"; st == 0; start = "UC") {
    Bytes call;
    Put16(call, 16);
    call.push_back(static_cast<uint8_t>(start[0]));
    call.push_back(static_cast<uint8_t>(start[1]));
    for (const std::size_t v : {std::size_t{0}, std::size_t{0}, kPerCall, std::size_t{1}, kRecLen, std::size_t{0}})
      Put16(call, v);
    call.resize(2 + kPerCall * kEntry);
    auto len = static_cast<uint32_t>(call.size());
    st = BTRCALL(BOP_GET_NEXT_EXTENDED, b.block, call.data(), &len, b.key, sizeof b.key, 0);
    const std::size_t n = call[0] | call[1] << 8;
    for (std::size_t i = 0; i < n; ++i) {
      const auto at = call.begin() + static_cast<std::ptrdiff_t>(2 + i * kEntry + 6);
      out.emplace_back(at, at + kRecLen);
    }
  }
  EXPECT_EQ(st, BSTATUS_END_OF_FILE);
  return out;
}

// Reads the whole file through `b`: forward and back on key 0, forward by
// Get Next Extended, then each code of `model` (and `gone`) by Get Equal,
// against the model.
void ExpectReads(Btr &b, const Model &model, const std::vector<std::string> &gone, const char *when) {
  std::vector<Bytes> forward, backward;
  for (int16_t st = b.Op(BOP_GET_FIRST); st == 0; st = b.Op(BOP_GET_NEXT)) forward.push_back(b.record);
  for (int16_t st = b.Op(BOP_GET_LAST); st == 0; st = b.Op(BOP_GET_PREVIOUS)) backward.push_back(b.record);
  std::vector<Bytes> expected;
  for (const auto &[code, rec] : model) expected.push_back(rec);
  // Compared whole, not printed: a difference would print the whole file.
  EXPECT_TRUE(forward == expected) << when << ": the walk forward";
  // "EG": from the record Get First stands on, itself included.
  EXPECT_TRUE(ExtendedWalk(b) == expected) << when << ": Get Next Extended";
  std::reverse(expected.begin(), expected.end());
  EXPECT_TRUE(backward == expected) << when << ": the walk back";
  for (const auto &[code, rec] : model) {
    ASSERT_EQ(b.Seek(BOP_GET_EQUAL, LStr(code, 6)), 0) << when << ": " << code;
    EXPECT_EQ(b.record, rec) << when << ": Get Equal " << code;
  }
  for (const std::string &code : gone)
    EXPECT_EQ(b.Seek(BOP_GET_EQUAL, LStr(code, 6)), BSTATUS_KEY_NOT_FOUND) << when << ": " << code;
}

class ReadCache : public CompanyFile {
 protected:
  void SetUp() override {
    CompanyFile::SetUp();
    // Enough records that a walk reads several runs (8, 16, 32 rows...).
    ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(f->Insert(Rec(Code(i), "n" + std::to_string(i), "G" + std::to_string(i), 0)), 0);
    ASSERT_EQ(Txn(BOP_END_TRANSACTION), 0);
    for (int16_t st = f->Op(BOP_GET_FIRST); st == 0; st = f->Op(BOP_GET_NEXT)) {
      const std::string code(f->record.begin() + 1, f->record.begin() + 1 + f->record[0]);
      model[code] = f->record;
    }
    ASSERT_EQ(model.size(), 65u);
  }

  // Reads everything twice: the second time from what the first kept.
 public:
  using CompanyFile::f;
  using CompanyFile::path;

  void Remember() {
    ExpectReads(*f, model, gone, "before");
    ExpectReads(*f, model, gone, "again");
  }

  Model model;
  std::vector<std::string> gone;
};

// A write after the reads were kept, and what it does to the file.
struct WriteCase {
  const char *name;
  std::function<void(ReadCache &)> write;
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class ReadCacheWrites : public ReadCache, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ReadCacheWrites, TheNextReadsShowTheFileAsItIs) {
  Remember();
  GetParam().write(*this);
  ExpectReads(*f, model, gone, "after the write");
  // A block opened afresh reads the same.
  Btr other(kRecLen);
  ASSERT_EQ(other.Open(path), 0);
  ExpectReads(other, model, gone, "on another block");
}

void UpdateThrough(Btr &b, ReadCache &t, const std::string &code, uint8_t tag) {
  ASSERT_EQ(b.Seek(BOP_GET_EQUAL, LStr(code, 6)), 0);
  Bytes rec = b.record;
  rec.back() = tag;
  ASSERT_EQ(b.Update(rec), 0);
  t.model[code] = rec;
}

INSTANTIATE_TEST_SUITE_P(
    ReadCache, ReadCacheWrites,
    ::testing::Values(
        WriteCase{"another_process_updates",
                  [](ReadCache &r) {
                    if (OnServer()) GTEST_SKIP() << "the peer writes files on disk";
                    ASSERT_EQ(Peer(r.path + " update " + Code(20) + " FromPeer"), "0");
                    r.model[Code(20)] = WithName(r.model[Code(20)], "FromPeer");
                  }},
        WriteCase{"another_block_updates",
                  [](ReadCache &r) {
                    Btr g(kRecLen);
                    ASSERT_EQ(g.Open(r.path), 0);
                    UpdateThrough(g, r, Code(33), 0x33);
                  }},
        WriteCase{"own_insert_and_delete",
                  [](ReadCache &r) {
                    const Bytes rec = Rec("K0999", "new", "N1", 0x7e);
                    ASSERT_EQ(r.f->Insert(rec), 0);
                    r.model["K0999"] = rec;
                    ASSERT_EQ(r.f->Seek(BOP_GET_EQUAL, LStr(Code(7), 6)), 0);
                    ASSERT_EQ(r.f->Op(BOP_DELETE), 0);
                    r.model.erase(Code(7));
                    r.gone.push_back(Code(7));
                  }},
        WriteCase{"failed_insert",
                  [](ReadCache &r) {
                    // Key 2 clashes after the new row is written: the insert is undone.
                    EXPECT_EQ(r.f->Insert(Rec("K0998", "clash", "G5", 1)), BSTATUS_DUPLICATE_KEY);
                    r.gone.push_back("K0998");
                  }},
        WriteCase{"committed_transaction",
                  [](ReadCache &r) {
                    ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
                    UpdateThrough(*r.f, r, Code(40), 0x40);
                    const Bytes rec = Rec("K0997", "txn", "N2", 0x41);
                    ASSERT_EQ(r.f->Insert(rec), 0);
                    r.model["K0997"] = rec;
                    ASSERT_EQ(Txn(BOP_END_TRANSACTION), 0);
                  }},
        WriteCase{"aborted_transaction",
                  [](ReadCache &r) {
                    // Inside, the reads show the transaction's own writes;
                    // once it is undone, they must not linger.
                    const Model before = r.model;
                    ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
                    UpdateThrough(*r.f, r, Code(50), 0x50);
                    const Bytes rec = Rec("K0996", "undone", "N3", 0x51);
                    ASSERT_EQ(r.f->Insert(rec), 0);
                    r.model["K0996"] = rec;
                    ExpectReads(*r.f, r.model, {}, "inside the transaction");
                    ExpectReads(*r.f, r.model, {}, "inside, again");
                    ASSERT_EQ(Txn(BOP_ABORT_TRANSACTION), 0);
                    r.model = before;
                    r.gone.push_back("K0996");
                  }}),
    [](const auto &p) { return std::string(p.param.name); });

// A bound smaller than what a walk reads: the runs past it are read from the
// file each time, and everything still reads right, then after a change.
TEST(ReadCacheBound, AWalkLargerThanTheBoundReadsRight) {
  TempDir dir;
  const std::string path = dir.File("big.btr");
  ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
  ASSERT_EQ(setenv("KORVO_RECMGR_READ_CACHE_MB", "1", 1), 0);
  Btr b(kRecLen);
  const int16_t opened = b.Open(path);
  unsetenv("KORVO_RECMGR_READ_CACHE_MB");
  ASSERT_EQ(opened, 0);
  Model model;
  ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
  constexpr int kRecords = 20000;  // some 1.4 MB of rows read ahead
  for (int i = 0; i < kRecords; ++i) {
    const std::string code = std::string(1, static_cast<char>('A' + i / 10000)) + std::to_string(10000 + i % 10000).substr(1);
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string fixed{digits[i / 1296], digits[i / 36 % 36], digits[i % 36]};
    const Bytes rec = Rec(code, "n", fixed, static_cast<uint8_t>(i));
    ASSERT_EQ(b.Insert(rec), 0);
    model[code] = rec;
  }
  ASSERT_EQ(Txn(BOP_END_TRANSACTION), 0);
  for (const char *when : {"first", "second", "third"}) {
    std::size_t n = 0;
    auto next = model.begin();
    int16_t st = b.Op(BOP_GET_FIRST);
    for (; st == 0 && next != model.end(); st = b.Op(BOP_GET_NEXT), ++next, ++n)
      ASSERT_EQ(b.record, next->second) << when << " walk, record " << n;
    EXPECT_EQ(st, BSTATUS_END_OF_FILE) << when;
    EXPECT_EQ(n, model.size()) << when;
  }
  // A change near the end, past what the bound let be kept.
  const std::string last = model.rbegin()->first;
  ASSERT_EQ(b.Seek(BOP_GET_EQUAL, LStr(last, 6)), 0);
  Bytes rec = b.record;
  rec.back() = 0xee;
  ASSERT_EQ(b.Update(rec), 0);
  ASSERT_EQ(b.Op(BOP_GET_FIRST), 0);
  while (b.Op(BOP_GET_NEXT) == 0) {
  }
  ASSERT_EQ(b.Op(BOP_GET_LAST), 0);
  EXPECT_EQ(b.record, rec);
}

// Several threads on one file, each with its own block: readers walking and
// looking up, a writer changing records. Each record's name and tag are
// written together, so a reader sees either both old or both new; a walk
// sees every record once, in order.
TEST_F(ReadCache, ThreadsReadingWhileAnotherWrites) {
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  auto consistent = [](const Bytes &r) { return Name(r) == "t" + std::to_string(r.back()) || r.back() == 0; };
  auto reader = [&](bool lookups) {
    Btr b(kRecLen);
    if (b.Open(path) != 0) {
      ++failures;
      return;
    }
    while (!stop) {
      std::size_t n = 0;
      std::string last;
      int16_t st = b.Op(BOP_GET_FIRST);
      for (; st == 0; st = b.Op(BOP_GET_NEXT), ++n) {
        const std::string code(b.record.begin() + 1, b.record.begin() + 1 + b.record[0]);
        if (code <= last || (code[0] == 'K' && !consistent(b.record))) ++failures;
        last = code;
      }
      if (st != BSTATUS_END_OF_FILE || n != 65) ++failures;
      for (int i = 0; lookups && i < 60; ++i) {
        if (b.Seek(BOP_GET_EQUAL, LStr(Code(i), 6)) != 0 || !consistent(b.record)) ++failures;
      }
    }
  };
  std::vector<std::thread> readers;
  readers.emplace_back(reader, true);
  readers.emplace_back(reader, false);
  readers.emplace_back(reader, true);
  std::thread writer([&] {
    Btr b(kRecLen);
    if (b.Open(path) != 0) {
      ++failures;
      return;
    }
    for (int round = 1; round <= 200; ++round) {
      const std::string code = Code(round % 60);
      if (b.Seek(BOP_GET_EQUAL, LStr(code, 6)) != 0) {
        ++failures;
        continue;
      }
      const auto tag = static_cast<uint8_t>(round % 250 + 1);
      Bytes rec = WithName(b.record, "t" + std::to_string(tag));
      rec.back() = tag;
      if (b.Update(rec) != 0) ++failures;
    }
  });
  // This thread reads too, the first to have taken the engine's lock.
  for (int i = 0; i < 200; ++i) {
    if (f->Seek(BOP_GET_EQUAL, LStr(Code(i % 60), 6)) != 0 || !consistent(f->record)) ++failures;
  }
  writer.join();
  stop = true;
  for (auto &t : readers) t.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace korvo::test
