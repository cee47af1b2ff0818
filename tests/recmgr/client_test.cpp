// Client identities (BTRCALLID): two identities of one process behave as two
// users, each with its own blocks, transaction, locks and Reset, and keep
// each other out as another process would; BTRCALL is the process's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "company_fixture.h"

namespace korvo::test {
namespace {

using ClientBytes = std::array<uint8_t, KORVO_CLIENT_ID_SIZE>;

ClientBytes ClientNamed(uint32_t n) {
  ClientBytes id{};
  id[0] = 0xc1;
  std::memcpy(id.data() + 4, &n, sizeof n);
  return id;
}

// Who calls: the process through BTRCALL, the process's identity named
// through BTRCALLID (all zero), and two client identities.
enum Who { P, Z, A, B };
constexpr int kNoBlock = -1;
constexpr int kEither = -100;  // a status that depends on the location: see Step::server

const ClientBytes kZero{}, kA = ClientNamed(1), kB = ClientNamed(2);

// One call of a case: by `who` on block 0 (opened by P), 1 (by A) or 2
// (by B), or on none. `code` names the record Get Equal seeks or Insert
// makes. `want` is the status, `server` the one on a server where a file on
// disk and a server differ (as they do between processes).
struct Step {
  Who who;
  int block;
  uint16_t op;
  const char *code;
  int16_t want;
  int16_t server = kEither;
};

class Clients : public CompanyFile {
 protected:
  void SetUp() override {
    CompanyFile::SetUp();
    // Waits for the other identity's locks and transactions give up soon.
    setenv("KORVO_RECMGR_LOCK_WAIT_MS", "100", 1);
    setenv("KORVO_RECMGR_BUSY_MS", "200", 1);
    for (auto &b : blocks) b = std::make_unique<Btr>(kRecLen);
  }
  void TearDown() override {
    unsetenv("KORVO_RECMGR_LOCK_WAIT_MS");
    unsetenv("KORVO_RECMGR_BUSY_MS");
    BTRCALL(BOP_STOP, nullptr, nullptr, nullptr, nullptr, 0, 0);
    f->open = false;
    for (auto &b : blocks) b->open = false;
  }

  static const uint8_t *IdOf(Who who) {
    switch (who) {
      case P: return nullptr;
      case Z: return kZero.data();
      case A: return kA.data();
      case B: return kB.data();
    }
    return nullptr;
  }

  int16_t Run(const Step &s) {
    const uint8_t *id = IdOf(s.who);
    if (s.block == kNoBlock) {
      return id == nullptr ? BTRCALL(s.op, nullptr, nullptr, nullptr, nullptr, 0, 0)
                           : BTRCALLID(s.op, nullptr, nullptr, nullptr, nullptr, 0, 0, id);
    }
    Btr &b = *blocks[static_cast<std::size_t>(s.block)];
    b.client = id;
    switch (s.op % BOP_LOCK_BIAS) {
      case BOP_OPEN: return b.Open(path);
      case BOP_INSERT: return b.Insert(Rec(s.code, "new", s.code, 9));
      case BOP_UPDATE: b.record.back() += 1; return b.Update(b.record);
      case BOP_GET_EQUAL: return b.Seek(s.op, LStr(s.code, 6));
      case BOP_UNLOCK: return b.Op(s.op, BUNLOCK_SINGLE);
      default: return b.Op(s.op);
    }
  }

  // The three blocks open, one for each of P, A and B, on the fixture's
  // file as it was made.
  void Fresh() {
    BTRCALL(BOP_STOP, nullptr, nullptr, nullptr, nullptr, 0, 0);
    f->open = false;
    ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
    ASSERT_EQ(f->Open(path), 0);
    for (const Bytes &r : {Rec("C1", "smith", "F1", 1), Rec("C2", "Jones", "F2", 2), Rec("C3", "SMITH", "F3", 3)})
      ASSERT_EQ(f->Insert(r), 0);
    ASSERT_EQ(f->Close(), 0);
    const Who owners[] = {P, A, B};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Run({owners[i], i, BOP_OPEN, nullptr, 0}), 0);
  }

  std::array<std::unique_ptr<Btr>, 3> blocks;
};

constexpr uint16_t kLock = BOP_LOCK_SINGLE_NOWAIT, kLockWait = BOP_LOCK_SINGLE_WAIT;
constexpr uint16_t kBegin = BOP_BEGIN_TRANSACTION, kConcurrent = BOP_BEGIN_TRANSACTION + BOP_CONCURRENT;
constexpr uint16_t kEnd = BOP_END_TRANSACTION, kAbort = BOP_ABORT_TRANSACTION;

TEST_F(Clients, TwoIdentitiesBehaveAsTwoUsers) {
  struct Case {
    const char *what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"an uncommitted transaction is its identity's alone",
       {{A, kNoBlock, kBegin, nullptr, 0}, {A, 1, BOP_INSERT, "C8", 0}, {A, 1, BOP_GET_EQUAL, "C8", 0},
        {B, 2, BOP_GET_EQUAL, "C8", BSTATUS_KEY_NOT_FOUND}, {P, 0, BOP_GET_EQUAL, "C8", BSTATUS_KEY_NOT_FOUND},
        {A, kNoBlock, kEnd, nullptr, 0}, {B, 2, BOP_GET_EQUAL, "C8", 0},
        {B, kNoBlock, kConcurrent, nullptr, 0}, {B, 2, BOP_INSERT, "C9", 0}, {B, kNoBlock, kAbort, nullptr, 0},
        {A, 1, BOP_GET_EQUAL, "C9", BSTATUS_KEY_NOT_FOUND}, {B, 2, BOP_GET_EQUAL, "C9", BSTATUS_KEY_NOT_FOUND}}},
      {"each identity has a transaction of its own",
       {{A, kNoBlock, kBegin, nullptr, 0}, {B, kNoBlock, kConcurrent, nullptr, 0},
        {P, kNoBlock, kBegin, nullptr, 0}, {A, kNoBlock, kConcurrent, nullptr, BSTATUS_BEGIN_TRANSACTION},
        {B, kNoBlock, kEnd, nullptr, 0}, {B, kNoBlock, kEnd, nullptr, BSTATUS_END_ABORT},
        {Z, kNoBlock, kEnd, nullptr, 0}, {A, kNoBlock, kAbort, nullptr, 0}, {P, kNoBlock, kAbort, nullptr, BSTATUS_END_ABORT}}},
      {"one identity's record lock gives the other the lock status",
       {{A, 1, kLock + BOP_GET_EQUAL, "C1", 0}, {B, 2, kLock + BOP_GET_EQUAL, "C1", BSTATUS_RECORD_IN_USE},
        {B, 2, kLockWait + BOP_GET_EQUAL, "C1", BSTATUS_RECORD_IN_USE}, {P, 0, kLock + BOP_GET_EQUAL, "C1", BSTATUS_RECORD_IN_USE},
        {B, 2, BOP_GET_EQUAL, "C1", 0}, {B, 2, BOP_UPDATE, nullptr, BSTATUS_RECORD_IN_USE},
        {A, 1, BOP_UNLOCK, nullptr, 0}, {B, 2, kLock + BOP_GET_EQUAL, "C1", 0}, {B, 2, BOP_UPDATE, nullptr, 0}}},
      {"an exclusive transaction keeps the other out as another process's",
       {{A, kNoBlock, kBegin, nullptr, 0}, {A, 1, BOP_GET_EQUAL, "C1", 0}, {B, 2, BOP_GET_EQUAL, "C2", 0},
        {B, 2, kLock + BOP_GET_EQUAL, "C2", BSTATUS_FILE_IN_USE}, {B, 2, BOP_UPDATE, nullptr, BSTATUS_FILE_IN_USE},
        {B, 2, BOP_INSERT, "C7", BSTATUS_FILE_IN_USE}, {B, kNoBlock, kBegin, nullptr, 0},
        {B, 2, BOP_GET_EQUAL, "C3", BSTATUS_FILE_IN_USE}, {B, kNoBlock, kAbort, nullptr, 0},
        {A, kNoBlock, kEnd, nullptr, 0}, {B, 2, BOP_GET_EQUAL, "C2", 0}, {B, 2, BOP_UPDATE, nullptr, 0}}},
      {"a concurrent transaction keeps the other out as another process's",
       {{A, kNoBlock, kConcurrent, nullptr, 0}, {A, 1, BOP_GET_EQUAL, "C1", 0}, {A, 1, BOP_UPDATE, nullptr, 0},
        {B, 2, kLock + BOP_GET_EQUAL, "C1", BSTATUS_RECORD_IN_USE}, {B, 2, kLock + BOP_GET_EQUAL, "C2", 0},
        // On disk a concurrent transaction holds the file's writes, on a
        // server only its records.
        {B, 2, BOP_UPDATE, nullptr, BSTATUS_FILE_IN_USE, 0}, {B, 2, BOP_GET_EQUAL, "C1", 0},
        {B, 2, BOP_UPDATE, nullptr, BSTATUS_FILE_IN_USE, BSTATUS_RECORD_IN_USE},
        {A, kNoBlock, kEnd, nullptr, 0}, {B, 2, BOP_GET_EQUAL, "C1", 0}, {B, 2, BOP_UPDATE, nullptr, 0}}},
      {"a block is its identity's alone",
       {{B, 1, BOP_GET_FIRST, nullptr, BSTATUS_NO_OPEN}, {P, 1, BOP_GET_FIRST, nullptr, BSTATUS_NO_OPEN},
        {A, 0, BOP_GET_FIRST, nullptr, BSTATUS_NO_OPEN}, {B, 1, BOP_CLOSE, nullptr, BSTATUS_NO_OPEN},
        {A, 1, BOP_GET_FIRST, nullptr, 0}, {A, 1, BOP_GET_NEXT, nullptr, 0}}},
      {"Reset of one identity leaves the other's blocks and transaction",
       {{A, kNoBlock, kBegin, nullptr, 0}, {A, 1, BOP_INSERT, "C8", 0}, {B, 2, BOP_GET_FIRST, nullptr, 0},
        {B, kNoBlock, BOP_RESET, nullptr, 0}, {B, 2, BOP_GET_NEXT, nullptr, BSTATUS_NO_OPEN},
        {A, 1, BOP_GET_EQUAL, "C8", 0}, {P, 0, BOP_GET_FIRST, nullptr, 0}, {A, kNoBlock, kEnd, nullptr, 0},
        {P, 0, BOP_GET_EQUAL, "C8", 0}, {B, 2, BOP_OPEN, nullptr, 0}, {B, 2, BOP_GET_EQUAL, "C8", 0}}},
      {"Reset of an identity ends its transaction and frees its locks",
       {{A, kNoBlock, kBegin, nullptr, 0}, {A, 1, BOP_INSERT, "C8", 0}, {A, 1, kLock + BOP_GET_EQUAL, "C2", 0},
        {A, kNoBlock, BOP_RESET, nullptr, 0}, {A, kNoBlock, kEnd, nullptr, BSTATUS_END_ABORT},
        {A, 1, BOP_GET_FIRST, nullptr, BSTATUS_NO_OPEN}, {B, 2, BOP_GET_EQUAL, "C8", BSTATUS_KEY_NOT_FOUND},
        {B, 2, kLock + BOP_GET_EQUAL, "C2", 0}, {P, 0, BOP_GET_FIRST, nullptr, 0}}},
      {"the process's Reset is its own identity's",
       {{A, kNoBlock, kBegin, nullptr, 0}, {P, kNoBlock, BOP_RESET, nullptr, 0},
        {P, 0, BOP_GET_FIRST, nullptr, BSTATUS_NO_OPEN}, {A, 1, BOP_GET_FIRST, nullptr, 0},
        {B, 2, BOP_GET_FIRST, nullptr, 0}, {A, kNoBlock, kEnd, nullptr, 0}}},
      {"Stop ends them all",
       {{A, kNoBlock, kBegin, nullptr, 0}, {A, 1, BOP_INSERT, "C8", 0}, {B, kNoBlock, kBegin, nullptr, 0},
        {B, kNoBlock, BOP_STOP, nullptr, 0}, {A, 1, BOP_GET_FIRST, nullptr, BSTATUS_NO_OPEN},
        {B, 2, BOP_GET_FIRST, nullptr, BSTATUS_NO_OPEN}, {P, 0, BOP_GET_FIRST, nullptr, BSTATUS_NO_OPEN},
        {A, kNoBlock, kEnd, nullptr, BSTATUS_END_ABORT}, {B, kNoBlock, kEnd, nullptr, BSTATUS_END_ABORT},
        {P, 0, BOP_OPEN, nullptr, 0}, {P, 0, BOP_GET_EQUAL, "C8", BSTATUS_KEY_NOT_FOUND}}},
      {"the process's identity named is BTRCALL's",
       {{Z, 0, BOP_GET_FIRST, nullptr, 0}, {P, 0, BOP_GET_NEXT, nullptr, 0}, {P, kNoBlock, kBegin, nullptr, 0},
        {Z, kNoBlock, kBegin, nullptr, BSTATUS_BEGIN_TRANSACTION}, {Z, 0, BOP_INSERT, "C8", 0},
        {P, 0, BOP_GET_EQUAL, "C8", 0}, {A, 1, BOP_GET_EQUAL, "C8", BSTATUS_KEY_NOT_FOUND},
        {Z, kNoBlock, kEnd, nullptr, 0}, {A, 1, BOP_GET_EQUAL, "C8", 0}, {Z, kNoBlock, BOP_RESET, nullptr, 0},
        {P, 0, BOP_GET_FIRST, nullptr, BSTATUS_NO_OPEN}, {A, 1, BOP_GET_FIRST, nullptr, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step &s = c.steps[i];
      const int16_t want = OnServer() && s.server != kEither ? s.server : s.want;
      EXPECT_EQ(Run(s), want) << "step " << i;
    }
  }
}

// The bound of identities: one past it is refused with a status and holds
// nothing; an identity whose first call left it holding nothing takes no
// place; Reset and Stop make room again.
TEST_F(Clients, AProcessHoldsABoundedNumberOfIdentities) {
  auto call = [](uint16_t op, uint32_t n) {
    const ClientBytes id = ClientNamed(100 + n);
    uint8_t version[5];
    uint32_t len = sizeof version;
    return BTRCALLID(op, nullptr, version, &len, nullptr, 0, 0, id.data());
  };
  for (uint32_t n = 0; n < 2 * KORVO_MAX_CLIENTS; ++n) ASSERT_EQ(call(BOP_VERSION, n), 0) << n;
  for (uint32_t n = 0; n < KORVO_MAX_CLIENTS; ++n) ASSERT_EQ(call(kBegin, n), 0) << n;
  const uint32_t more = KORVO_MAX_CLIENTS;
  EXPECT_EQ(call(kBegin, more), BSTATUS_HANDLE_FULL);
  EXPECT_EQ(call(BOP_VERSION, more), BSTATUS_HANDLE_FULL);
  EXPECT_EQ(call(BOP_RESET, more), 0) << "an identity there is not has nothing to end";
  EXPECT_EQ(call(BOP_GET_DIRECTORY, 0), BSTATUS_KEY_BUFFER) << "the identities there are go on";
  EXPECT_EQ(BTRCALL(kBegin, nullptr, nullptr, nullptr, nullptr, 0, 0), 0) << "the process's own is no more of them";
  EXPECT_EQ(call(BOP_RESET, 0), 0);
  EXPECT_EQ(call(kBegin, more), 0);
  EXPECT_EQ(call(kBegin, 0), BSTATUS_HANDLE_FULL);
  EXPECT_EQ(call(BOP_STOP, 1), 0);
  EXPECT_EQ(call(kEnd, 1), BSTATUS_END_ABORT) << "Stop ended its transaction";
  for (uint32_t n = 0; n < KORVO_MAX_CLIENTS; ++n) EXPECT_EQ(call(kBegin, n), 0) << n;
}

// One user a thread: two threads, each its own identity, each inserts and
// reads its own records in transactions on the same file at once. Each
// waits for the other's transaction with the engine let go, so both get
// through every time.
TEST_F(Clients, TwoThreadsEachItsOwnIdentityWorkAtOnce) {
  setenv("KORVO_RECMGR_BUSY_MS", "20000", 1);  // room for a loaded machine: no wait comes near it
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  auto user = [&](const ClientBytes &id, char tag, bool concurrent) {
    Btr b(kRecLen);
    b.client = id.data();
    if (b.Open(path) != 0) ++failures;
    for (int i = 0; i < kRounds; ++i) {
      const std::string code = std::string(1, tag) + std::to_string(i);
      failures += BTRCALLID(concurrent ? kConcurrent : kBegin, nullptr, nullptr, nullptr, nullptr, 0, 0, id.data()) != 0;
      failures += b.Insert(Rec(code, "user", code.substr(0, 4), 7)) != 0;
      failures += b.Seek(BOP_GET_EQUAL, LStr(code, 6)) != 0;
      failures += BTRCALLID(kEnd, nullptr, nullptr, nullptr, nullptr, 0, 0, id.data()) != 0;
      failures += b.Seek(BOP_GET_EQUAL, LStr(code, 6)) != 0;
    }
    failures += BTRCALLID(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0, id.data()) != 0;
    b.open = false;
  };
  std::thread first(user, kA, 'a', false), second(user, kB, 'b', true);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<uint8_t> stat = f->Stat();
  ASSERT_FALSE(stat.empty());
  uint32_t records = 0;
  std::memcpy(&records, stat.data() + BSPEC_RECORD_COUNT, sizeof records);  // little-endian, as the machine
  EXPECT_EQ(records, 5u + 2 * kRounds);
}

}  // namespace
}  // namespace korvo::test
