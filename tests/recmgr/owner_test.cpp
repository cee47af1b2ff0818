// Owners: Set Owner and Clear Owner with their statuses, Open with and
// without the name in each access mode, and what an encrypted file keeps
// on disk (nothing of a record, in the file or its WAL; a changed page is
// an I/O error, never other data).
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "company_fixture.h"
#include "peer_run.h"

namespace korvo::test {
namespace {

// The length is given so that the closing zero counts as the seventh byte; built from the literal
// alone, the string would stop at six.
const std::string kName("secret\0", 7);

// Passes no position block: a transaction is the process's, so one call covers every file the test
// has open.
int16_t Txn(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

// Set Owner (29) or Clear Owner (30) with the two buffers as given.
int16_t OwnerCall(Btr &b, uint16_t op, std::string keyName, std::string dataName, int8_t mode) {
  // Both names arrive as copies, so the call gets writable buffers and kName stays as it is. The
  // length goes in by address, like the data buffer it describes.
  uint32_t len = static_cast<uint32_t>(dataName.size());
  return BTRCALL(op, b.block, dataName.data(), &len, keyName.data(), static_cast<uint8_t>(keyName.size()), mode);
}
// Puts the same name in both buffers, since Set Owner refuses two that differ (see
// SetOwnerStatuses).
int16_t SetOwner(Btr &b, int8_t mode, const std::string &name = kName) {
  return OwnerCall(b, BOP_SET_OWNER, name, name, mode);
}
// Gives no name: whether the owner may be cleared depends on the name the block was opened with,
// as ClearOwnerStatuses shows for mode 1.
int16_t ClearOwner(Btr &b) { return OwnerCall(b, BOP_CLEAR_OWNER, "", "", 0); }

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, in which no
// search finds anything.
std::string Raw(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A marker in a key value (key 1) and in the record's free bytes.
constexpr const char *kMarker = "QZXWVMARK";
// The tag is i cut to one byte, so 300 becomes 44 and tags repeat from 256 on; tests with that
// many records count them or compare them whole instead.
Bytes Marked(int i) {
  Bytes r = Rec("M" + std::to_string(i), kMarker, "G" + std::to_string(i), static_cast<uint8_t>(i));
  const std::string tail = "PLAINTAIL";
  // Nine bytes, at offsets 21 to 29, clear of the tag in the record's last byte.
  std::copy(tail.begin(), tail.end(), r.begin() + 21);
  return r;
}

// A server's tables cannot be encrypted at rest with their keys kept in
// order: the encrypting modes are refused there, and modes 0 and 1 work as
// on disk (the tests below).
using ServerOwner = CompanyFile;

TEST_F(ServerOwner, TheEncryptingModesAreRefusedAndLeaveNoOwner) {
  if (!OnServer()) GTEST_SKIP() << "a property of files on a server";
  // This fixture is the plain CompanyFile, so the variable that Owner sets in its SetUp has to be
  // set here.
  setenv("KORVO_RECMGR_OWNER_COST", "min", 1);
  EXPECT_EQ(SetOwner(*f, 2), BSTATUS_INVALID_OPERATION);
  EXPECT_EQ(SetOwner(*f, 3), BSTATUS_INVALID_OPERATION);
  Btr other(kRecLen);
  EXPECT_EQ(other.Open(path), 0) << "no owner was set";
  // Closed before the next Set Owner, which would otherwise fail with BSTATUS_FILE_IN_USE because
  // a second block has the file open.
  ASSERT_EQ(other.Close(), 0);
  EXPECT_EQ(SetOwner(*f, 0), 0);
  EXPECT_EQ(other.Open(path), BSTATUS_INVALID_OWNER);
}

// On a server the modes that encrypt are refused (ServerOwner above); the
// cases that set one check there with a mode that does not.
int8_t Encrypting() { return OnServer() ? 0 : 2; }

class Owner : public CompanyFile {
 protected:
  // The variable is set before the base class makes and opens its file, so it holds from the first
  // call on. Peer processes inherit it.
  void SetUp() override {
    setenv("KORVO_RECMGR_OWNER_COST", "min", 1);
    CompanyFile::SetUp();
  }
  // A failed ASSERT can leave a test in the middle of a transaction, which would then reach into
  // the next test of this process. With none open the call's status is of no interest.
  void TearDown() override { Txn(BOP_ABORT_TRANSACTION); }
  // The file with an owner in `mode`, closed.
  void Owned(int8_t mode) {
    // A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(SetOwner(*f, mode), 0);
    ASSERT_EQ(f->Close(), 0);
  }
  // Walks key 0 and collects each record's last byte, the tag. Any status but 0 ends the walk, an
  // error as well as the end of the file, so callers compare the full list to notice one cut
  // short.
  std::vector<int> Tags(Btr &b) {
    std::vector<int> tags;
    for (int16_t st = b.Op(BOP_GET_FIRST, 0); st == 0; st = b.Op(BOP_GET_NEXT, 0)) tags.push_back(b.record.back());
    return tags;
  }
};

TEST_F(Owner, SetOwnerStatuses) {
  struct Case {
    const char *what;
    std::string keyName, dataName;
    int8_t mode;
    int16_t want;
  };
  // A name has one to eight bytes, ended by a zero unless it fills all eight: "abcdefgh" passes
  // without one, "abcdefghi" is refused, and a lone zero is an empty name. Both buffers must hold
  // the same name.
  const Case cases[] = {
      {"mode 0", kName, kName, 0, 0},
      {"mode 1", kName, kName, 1, 0},
      {"mode 2", kName, kName, 2, 0},
      {"mode 3", kName, kName, 3, 0},
      {"eight bytes, no zero", "abcdefgh", "abcdefgh", 0, 0},
      {"one byte", std::string("x\0", 2), std::string("x\0", 2), 0, 0},
      {"the buffers disagree", kName, std::string("secreT\0", 7), 0, BSTATUS_INVALID_OWNER},
      {"the key buffer's name longer", std::string("secrets\0", 8), kName, 0, BSTATUS_INVALID_OWNER},
      {"nine bytes", "abcdefghi", "abcdefghi", 0, BSTATUS_INVALID_OWNER},
      {"empty", std::string("\0", 1), std::string("\0", 1), 0, BSTATUS_INVALID_OWNER},
      {"no data buffer", kName, "", 0, BSTATUS_INVALID_OWNER},
      {"mode 4", kName, kName, 4, BSTATUS_INVALID_OWNER},
      {"mode -1", kName, kName, -1, BSTATUS_INVALID_OWNER},
  };
  // The fixture's block lets go of the file, because each case creates it anew under the same
  // path.
  ASSERT_EQ(f->Close(), 0);
  for (const Case &c : cases) {
    ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0) << c.what;
    Btr b(kRecLen);
    ASSERT_EQ(b.Open(path), 0) << c.what;
    ASSERT_EQ(b.Insert(Rec("C1", "smith", "F1", 1)), 0);
    // Only cases that would succeed with an encrypting mode change on a server: mode 2 then
    // expects BSTATUS_INVALID_OPERATION, while mode 4 keeps its own BSTATUS_INVALID_OWNER.
    const int16_t want = OnServer() && c.want == 0 && c.mode >= 2 ? int16_t{BSTATUS_INVALID_OPERATION} : c.want;
    EXPECT_EQ(OwnerCall(b, BOP_SET_OWNER, c.keyName, c.dataName, c.mode), want) << c.what;
    EXPECT_EQ(Tags(b), std::vector<int>{1}) << c.what << ": the block reads on";
    ASSERT_EQ(b.Close(), 0);
    Btr again(kRecLen);
    // Opens without a name. That is refused only if an owner was really set and its mode is not 1,
    // which lets anyone read; after a refused Set Owner the file must open as before.
    EXPECT_EQ(again.Open(path), want == 0 && c.mode != 1 ? BSTATUS_INVALID_OWNER : 0) << c.what;
  }
}

TEST_F(Owner, SetOwnerRefusedAndTheFileAsItWas) {
  struct Case {
    const char *what;
    // Brings the file into the state in which Set Owner has to fail; run after the file is made
    // and holds one record.
    std::function<void()> before;
    int16_t want;
  };
  // Declared ahead of the table because a case's lambda captures it by reference and opens it.
  Btr other(kRecLen);
  const Case cases[] = {
      {"an owner is set", [&] { ASSERT_EQ(SetOwner(*f, 1, "first"), 0); }, BSTATUS_OWNER_SET},
      {"another block has it open", [&] { ASSERT_EQ(other.Open(path, BOPEN_READ_ONLY), 0); }, BSTATUS_FILE_IN_USE},
      {"inside a transaction", [&] { ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0); }, BSTATUS_TRANSACTION_OPERATION},
      {"a read-only open", [&] { ASSERT_EQ(f->Open(path, BOPEN_READ_ONLY), 0); }, BSTATUS_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(f->Close(), 0);
    ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
    ASSERT_EQ(f->Open(path), 0);
    ASSERT_EQ(f->Insert(Rec("C1", "smith", "F1", 1)), 0);
    c.before();
    EXPECT_EQ(SetOwner(*f, Encrypting()), c.want) << c.what;
    // Only one case began a transaction; for the others this does nothing that matters. It comes
    // before the closes so that no later round starts inside one.
    Txn(BOP_ABORT_TRANSACTION);
    if (other.open) other.Close();
    ASSERT_EQ(f->Close(), 0);
    Btr plain(kRecLen);
    // Had Set Owner gone through, the file would belong to kName in mode 0 or 2 and the name
    // "first" would be refused. It fits the case that set it, and does no harm on a file with no
    // owner.
    EXPECT_EQ(plain.OpenNamed(path, "first"), 0) << c.what << ": not encrypted";
    EXPECT_EQ(Tags(plain), std::vector<int>{1}) << c.what;
    // Each round begins by closing this block, so it has to be open again here.
    ASSERT_EQ(f->Open(path, BOPEN_READ_ONLY), 0);
  }
}

TEST_F(Owner, OpenInEachMode) {
  struct Case {
    int8_t mode;
    std::string given;  // the data buffer of Open
    int8_t openMode;
    // The status of an Insert after the open; not looked at when the open itself is refused.
    int16_t open, insert;
  };
  // The name without its zero, six bytes, is still accepted as kName. One differing letter, or a
  // name of nine bytes, is not.
  const std::string wrong("secreT\0", 7), tooLong("secretXYZ"), unterminated("secret");
  // Cases of one mode stand together, since the file is made anew only when the mode changes from
  // one case to the next.
  const Case cases[] = {
      {0, kName, 0, 0, 0},           {0, unterminated, 0, 0, 0},
      {0, "", 0, BSTATUS_INVALID_OWNER, 0},       {0, wrong, 0, BSTATUS_INVALID_OWNER, 0},
      {0, tooLong, 0, BSTATUS_INVALID_OWNER, 0},  {0, "", BOPEN_READ_ONLY, BSTATUS_INVALID_OWNER, 0},
      {0, kName, BOPEN_READ_ONLY, 0, BSTATUS_ACCESS_DENIED},
      {1, kName, 0, 0, 0},           {1, "", 0, 0, BSTATUS_ACCESS_DENIED},
      {1, wrong, 0, 0, BSTATUS_ACCESS_DENIED},    {1, "", BOPEN_EXCLUSIVE, 0, BSTATUS_ACCESS_DENIED},
      {2, kName, 0, 0, 0},           {2, "", 0, BSTATUS_INVALID_OWNER, 0},
      {2, wrong, 0, BSTATUS_INVALID_OWNER, 0},    {2, tooLong, BOPEN_READ_ONLY, BSTATUS_INVALID_OWNER, 0},
      {3, kName, 0, 0, 0},           {3, "", 0, BSTATUS_INVALID_OWNER, 0},
      {3, wrong, BOPEN_READ_ONLY, BSTATUS_INVALID_OWNER, 0},
  };
  // No mode has this value, so the first case always makes its file.
  int8_t owned = -1;
  uint8_t tag = 10;
  for (const Case &c : cases) {
    const std::string what = "mode " + std::to_string(c.mode) + " given '" + c.given + "' open mode " +
                             std::to_string(c.openMode);
    if (OnServer() && c.mode >= 2) continue;  // refused there
    if (c.mode != owned) {
      // True only the first time, when the fixture's block is still open; Owned closes it after
      // that.
      if (f->open) {
        ASSERT_EQ(f->Close(), 0);
      }
      ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
      ASSERT_EQ(f->Open(path), 0);
      ASSERT_EQ(f->Insert(Rec("C1", "smith", "F1", 1)), 0);
      Owned(c.mode);
      owned = c.mode;
    }
    Btr b(kRecLen);
    ASSERT_EQ(b.OpenNamed(path, c.given, c.openMode), c.open) << what;
    if (c.open != 0) continue;
    // Once the open succeeds, reading works in every mode, with or without the name; only the
    // Insert below tells them apart.
    EXPECT_EQ(b.Seek(BOP_GET_EQUAL, LStr("C1", 6)), 0) << what;
    EXPECT_EQ(b.Insert(Rec("N" + std::to_string(tag), "new", "N" + std::to_string(tag), tag)), c.insert) << what;
    // Cases of one mode share a file, so each takes a new tag, and with it new key values N10, N11
    // and so on. A duplicate key would otherwise hide the status being tested.
    ++tag;
  }
}

// The owner is the file's, not the process's: another process without the
// name is held to the mode as well.
TEST_F(Owner, AnotherProcessIsHeldToTheMode) {
  Owned(0);
  // The peer opens without a name. A refused open prints just its status; a successful read prints
  // the name found and then 0, which Peer joins as "smith|0".
  EXPECT_EQ(Peer(path + " name C1"), "51");
  ASSERT_EQ(f->OpenNamed(path, kName), 0);
  // An owner that is set cannot be replaced directly (BSTATUS_OWNER_SET), so it is cleared before
  // mode 1 is tried.
  ASSERT_EQ(ClearOwner(*f), 0);
  Owned(1);
  EXPECT_EQ(Peer(path + " name C1"), "smith|0") << "reads without the name";
  EXPECT_EQ(Peer(path + " update C1 x"), "46") << "but does not write";
}

TEST_F(Owner, ClearOwnerStatuses) {
  struct Case {
    const char *what;
    int8_t mode;
    std::string given;
    bool otherBlock, inTransaction;
    int16_t want;
  };
  // A missing or wrong name is tried with mode 1 alone: the other modes refuse such an open, and
  // the block would never get as far as Clear Owner.
  const Case cases[] = {
      {"mode 0 with the name", 0, kName, false, false, 0},
      {"mode 1 with the name", 1, kName, false, false, 0},
      {"mode 2 with the name", 2, kName, false, false, 0},
      {"mode 3 with the name", 3, kName, false, false, 0},
      {"mode 1 without the name", 1, "", false, false, BSTATUS_INVALID_OWNER},
      {"mode 1 with a wrong name", 1, "other", false, false, BSTATUS_INVALID_OWNER},
      {"another block has it open", Encrypting(), kName, true, false, BSTATUS_FILE_IN_USE},
      {"inside a transaction", Encrypting(), kName, false, true, BSTATUS_TRANSACTION_OPERATION},
  };
  for (const Case &c : cases) {
    if (OnServer() && c.mode >= 2) continue;  // refused there
    if (f->open) {
      ASSERT_EQ(f->Close(), 0);
    }
    ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
    ASSERT_EQ(f->Open(path), 0);
    ASSERT_EQ(f->Insert(Rec("C1", "smith", "F1", 1)), 0);
    ASSERT_EQ(f->Insert(Rec("C2", "jones", "F2", 2)), 0);
    Owned(c.mode);
    ASSERT_EQ(f->OpenNamed(path, c.given), 0) << c.what;
    Btr other(kRecLen);
    if (c.otherBlock) {
      ASSERT_EQ(other.OpenNamed(path, kName), 0);
    }
    if (c.inTransaction) {
      ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
    }
    EXPECT_EQ(ClearOwner(*f), c.want) << c.what;
    Txn(BOP_ABORT_TRANSACTION);
    // The block must read on after a refused Clear Owner as well as after one that rewrote or
    // changed the file.
    EXPECT_EQ(Tags(*f), (std::vector<int>{1, 2})) << c.what;
    if (other.open) other.Close();
    ASSERT_EQ(f->Close(), 0);
    Btr after(kRecLen);
    const bool cleared = c.want == 0;
    // With the owner still set, only mode 1 opens without the name. A Clear Owner refused because
    // of another block must leave a mode 0 or 2 file closed to this open.
    EXPECT_EQ(after.Open(path), cleared || c.mode == 1 ? 0 : BSTATUS_INVALID_OWNER) << c.what;
    if (cleared) {
      // An Insert without a name shows that write access is back too, which the open alone would
      // not show for mode 1.
      EXPECT_EQ(after.Insert(Rec("C3", "adams", "F3", 3)), 0) << c.what;
      EXPECT_EQ(Tags(after), (std::vector<int>{1, 2, 3})) << c.what;
      EXPECT_EQ(ClearOwner(after), 0) << c.what << ": nothing to clear";
    }
  }
}

TEST_F(Owner, EncryptedFileKeepsPositionsKeysAndTransactions) {
  KORVO_DISK_ONLY();  // encrypted files
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C3", 6)), 0);
  // Taken before the file is rewritten and used after a close and a new open, to show that
  // positions survive encryption.
  const uint32_t pos = f->Position();
  ASSERT_EQ(SetOwner(*f, 2), 0);
  // The block reads on from where it stood, in the new file.
  ASSERT_EQ(f->Op(BOP_GET_NEXT, 0), 0);
  EXPECT_EQ(Tag(), 4);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 1), (std::vector<int>{4, 2, 1, 3, 5}));
  EXPECT_EQ(Walk(BOP_STEP_LAST, BOP_STEP_PREVIOUS, 0), (std::vector<int>{5, 4, 3, 2, 1}));
  ASSERT_EQ(f->Close(), 0);
  ASSERT_EQ(f->OpenNamed(path, kName), 0);
  uint8_t at[kRecLen] = {};
  // Get Direct takes the position from the first four bytes of the data buffer and returns the
  // record over it, so the buffer has the size of a record.
  std::memcpy(at, &pos, 4);
  uint32_t len = kRecLen;
  ASSERT_EQ(BTRCALL(BOP_GET_DIRECT, f->block, at, &len, f->key, 255, 0), 0);
  EXPECT_EQ(at[kRecLen - 1], 3);
  ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
  ASSERT_EQ(f->Insert(Rec("C6", "baker", "F6", 6)), 0);
  ASSERT_EQ(Txn(BOP_ABORT_TRANSACTION), 0);
  ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
  ASSERT_EQ(f->Insert(Rec("C7", "baker", "F7", 7)), 0);
  ASSERT_EQ(Txn(BOP_END_TRANSACTION), 0);
  // Tag 7 was committed and is there; tag 6 was inserted in the aborted transaction and is not.
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0), (std::vector<int>{1, 2, 3, 4, 5, 7}));
  ASSERT_EQ(f->Insert(Rec("C0", "baker", "F0", 8)), BSTATUS_SUCCESS);
  uint8_t stat[512] = {};
  len = sizeof stat;
  ASSERT_EQ(BTRCALL(BOP_STAT, f->block, stat, &len, f->key, 255, 0), 0);
  // Five records from the fixture, C7 and C0. The count is read from its lowest byte, which is
  // enough for a number this small.
  EXPECT_EQ(stat[BSPEC_RECORD_COUNT], 7);
  int mode = -1;
  EXPECT_EQ(recmgr::GetOwnerMode(f->block, &mode), 0);
  EXPECT_EQ(mode, 2);
  ASSERT_EQ(f->Close(), 0);
  std::vector<std::string> problems;
  EXPECT_EQ(recmgr::CheckFile(path, kName, &problems), 0) << (problems.empty() ? "" : problems[0]);
  problems.clear();
  EXPECT_EQ(recmgr::CheckFile(path, &problems), BSTATUS_INVALID_OWNER);
  problems.clear();
  EXPECT_EQ(recmgr::CheckFile(path, "secreT", &problems), BSTATUS_INVALID_OWNER);
}

// The block goes on in the rewritten file with everything its connection
// had made: a statement left on the old connection would keep the old file's
// count of positions, and a deleted record's position would come back.
TEST_F(Owner, WritesAfterAnEncryptingSetOwnerGoToTheNewFile) {
  KORVO_DISK_ONLY();  // encrypted files
  ASSERT_EQ(SetOwner(*f, 2), 0);
  ASSERT_EQ(f->Insert(Rec("C6", "baker", "F6", 6)), 0);
  // The fixture's five records hold positions 1 to 5, so numbering goes on at 6 across the
  // rewrite.
  EXPECT_EQ(f->Position(), 6u);
  ASSERT_EQ(f->Insert(Rec("C7", "baker", "F7", 7)), 0);
  EXPECT_EQ(f->Position(), 7u);
  // Deletes C7, the record just inserted, and so frees the highest position. Numbering from the
  // highest one left, 6, would hand out 7 again.
  ASSERT_EQ(f->Op(BOP_DELETE), 0);
  ASSERT_EQ(f->Close(), 0);
  ASSERT_EQ(f->OpenNamed(path, kName), 0);
  ASSERT_EQ(f->Insert(Rec("C8", "baker", "F8", 8)), 0);
  EXPECT_EQ(f->Position(), 8u) << "the deleted record's position came back";
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0), (std::vector<int>{1, 2, 3, 4, 5, 6, 8}));
  ASSERT_EQ(f->Close(), 0);
  std::vector<std::string> problems;
  EXPECT_EQ(recmgr::CheckFile(path, kName, &problems), 0) << (problems.empty() ? "" : problems[0]);
}

// Format 1 takes its positions from SQLite's sequence: the rewrite must
// carry it, or positions of deleted records would come back.
TEST_F(Owner, AFormatOneFileKeepsItsSequenceOfPositions) {
  KORVO_DISK_ONLY();  // encrypted files
  ASSERT_EQ(f->Close(), 0);
  setenv("KORVO_RECMGR_CREATE_FORMAT", "1", 1);
  const int16_t made = CreateFile(path, CompanyLikeSpec());
  // The variable is unset before the status is checked: a failing ASSERT returns at once and would
  // leave format 1 on for later tests.
  unsetenv("KORVO_RECMGR_CREATE_FORMAT");
  ASSERT_EQ(made, 0);
  ASSERT_EQ(f->Open(path), 0);
  ASSERT_EQ(f->Insert(Rec("C1", "smith", "F1", 1)), 0);
  ASSERT_EQ(f->Insert(Rec("C2", "jones", "F2", 2)), 0);
  const uint32_t last = f->Position();
  ASSERT_EQ(f->Op(BOP_DELETE), 0);
  // Set Owner rewrites the file encrypted and Clear Owner rewrites it plain; the sequence has to
  // come through both.
  for (const bool encrypt : {true, false}) {
    ASSERT_EQ(encrypt ? SetOwner(*f, 2) : ClearOwner(*f), 0);
    ASSERT_EQ(f->Insert(Rec(encrypt ? "C3" : "C4", "adams", encrypt ? "F3" : "F4", 3)), 0);
    // C1 alone is left after the delete. If the sequence were lost, the next record would get the
    // position right after C1's, which is the deleted one's.
    EXPECT_GT(f->Position(), last) << (encrypt ? "encrypted" : "cleared");
  }
  ASSERT_EQ(f->Close(), 0);
  std::vector<std::string> problems;
  EXPECT_EQ(recmgr::CheckFile(path, &problems), 0) << (problems.empty() ? "" : problems[0]);
}

TEST_F(Owner, ATransactionOverAnEncryptedAndAPlainFile) {
  KORVO_DISK_ONLY();  // encrypted files
  ASSERT_EQ(SetOwner(*f, 2), 0);
  const std::string other = dir.File("plain.btr");
  ASSERT_EQ(CreateFile(other, CompanyLikeSpec()), 0);
  Btr g(kRecLen);
  ASSERT_EQ(g.Open(other), 0);
  // The operation number goes into the key values, so the two rounds insert different records.
  // Both carry tag 9, so anything kept from the aborted round would show as a second 9 in the
  // lists below.
  for (const uint16_t end : {BOP_ABORT_TRANSACTION, BOP_END_TRANSACTION}) {
    ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
    ASSERT_EQ(f->Insert(Rec("T" + std::to_string(end), "both", "T" + std::to_string(end), 9)), 0);
    ASSERT_EQ(g.Insert(Rec("T" + std::to_string(end), "both", "T" + std::to_string(end), 9)), 0);
    ASSERT_EQ(Txn(end), 0);
  }
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0), (std::vector<int>{1, 2, 3, 4, 5, 9}));
  EXPECT_EQ(Tags(g), std::vector<int>{9});
  ASSERT_EQ(f->Close(), 0);
  std::vector<std::string> problems;
  EXPECT_EQ(recmgr::CheckFile(path, kName, &problems), 0) << (problems.empty() ? "" : problems[0]);
}

TEST_F(Owner, NothingOfARecordOnDiskInTheFileOrItsWal) {
  KORVO_DISK_ONLY();  // encrypted files
  for (int i = 0; i < 300; ++i) ASSERT_EQ(f->Insert(Marked(i)), 0);
  ASSERT_NE(Raw(path).find(kMarker), std::string::npos) << "the scan finds the marker in a plain file";
  ASSERT_EQ(SetOwner(*f, 2), 0);
  // Changes after the rewrite sit in the WAL while the block is open.
  for (int i = 300; i < 600; ++i) ASSERT_EQ(f->Insert(Marked(i)), 0);
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("M7", 6)), 0);
  ASSERT_EQ(f->Update(Marked(7)), 0);
  // A missing or nearly empty WAL would pass the searches below without proving anything, so it
  // must first hold a good number of pages.
  ASSERT_GT(Raw(path + "-wal").size(), 100000u);
  for (const std::string &side : {path, path + "-wal", path + "-shm"}) {
    const std::string raw = Raw(side);
    // Besides record data, this looks for a table's name and for the text that every plain SQLite
    // database starts with.
    for (const char *plain : {kMarker, "PLAINTAIL", "smith", "korvo_record", "SQLite format 3"})
      EXPECT_EQ(raw.find(plain), std::string::npos) << side << " shows " << plain;
  }
  ASSERT_EQ(f->Close(), 0);
  EXPECT_EQ(Raw(path).find(kMarker), std::string::npos) << "after the WAL went into the file";
  // SQLite itself finds no database there.
  sqlite3 *db = nullptr;
  // SQLite opens a file without reading it, so this succeeds on any readable file; the query below
  // is where it finds no database.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // Cleared, the records are all there and plain again.
  ASSERT_EQ(f->OpenNamed(path, kName), 0);
  ASSERT_EQ(ClearOwner(*f), 0);
  int n = 0;
  for (int16_t st = f->Op(BOP_GET_FIRST, 1); st == 0; st = f->Op(BOP_GET_NEXT, 1)) ++n;
  // The fixture's 5 and the 600 marked ones; the Update of M7 added none.
  EXPECT_EQ(n, 605);
  ASSERT_EQ(f->Close(), 0);
  EXPECT_NE(Raw(path).find(kMarker), std::string::npos);
}

TEST_F(Owner, AChangedPageIsAnIoErrorNeverOtherData) {
  KORVO_DISK_ONLY();  // encrypted files
  for (int i = 0; i < 300; ++i) ASSERT_EQ(f->Insert(Marked(i)), 0);
  ASSERT_EQ(SetOwner(*f, 2), 0);
  std::vector<Bytes> records;
  for (int16_t st = f->Op(BOP_GET_FIRST, 0); st == 0; st = f->Op(BOP_GET_NEXT, 0)) records.push_back(f->record);
  ASSERT_EQ(f->Close(), 0);
  const std::string clean = Raw(path);
  // The first 4,096 bytes are left out and the rest counted in pages of 4,096: a file of 45,056
  // bytes gives 10.
  const std::size_t pages = (clean.size() - 4096) / 4096;
  ASSERT_GT(pages, 3u);
  for (std::size_t page = 0; page < pages; ++page) {
    // Near the start, in the middle and at the very last byte, so that no part of a page goes
    // unchecked.
    for (const std::size_t at : {std::size_t{7}, std::size_t{2000}, std::size_t{4095}}) {
      std::string bad = clean;
      // Flips a single bit. For page index 2 and offset 2000 that is byte 4096 + 8192 + 2000 =
      // 14288 of the file.
      bad[4096 + page * 4096 + at] ^= 0x20;
      { std::ofstream(path, std::ios::binary | std::ios::trunc) << bad; }
      Btr b(kRecLen);
      const int16_t open = b.OpenNamed(path, kName);
      const std::string what = "page " + std::to_string(page + 1) + " byte " + std::to_string(at);
      // The damage may already show at the open, and then nothing else is left to read; no status
      // but the I/O error will do.
      if (open != 0) {
        EXPECT_EQ(open, BSTATUS_IO_ERROR) << what;
        continue;
      }
      std::size_t i = 0;
      int16_t st = b.Op(BOP_GET_FIRST, 0);
      for (; st == 0; st = b.Op(BOP_GET_NEXT, 0), ++i) {
        // Guards the index below, and catches a walk that gives more records than were stored.
        // Records read before the damage is met must match exactly.
        ASSERT_LT(i, records.size()) << what;
        ASSERT_EQ(b.record, records[i]) << what;
      }
      // Key 0 may not touch the changed page, so keys 1 and 2 are walked as well. Any status but
      // the end of the file stops both loops and stays in st for the check at the end.
      for (int8_t key = 1; key < 3 && st == BSTATUS_END_OF_FILE; ++key)
        for (st = b.Op(BOP_GET_FIRST, key); st == 0;) st = b.Op(BOP_GET_NEXT, key);
      b.Close();
      if (st == BSTATUS_END_OF_FILE) {
        // A page no read goes through (an index of positions, the tools'
        // table): the check reads every page.
        std::vector<std::string> problems;
        st = recmgr::CheckFile(path, kName, &problems);
      }
      EXPECT_EQ(st, BSTATUS_IO_ERROR) << what << " went unseen";
    }
  }
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << clean; }
  // With the original bytes back the file opens again, so the errors above came from the flipped
  // bits and not from the rewriting itself.
  Btr b(kRecLen);
  EXPECT_EQ(b.OpenNamed(path, kName), 0);
}

}  // namespace
}  // namespace korvo::test
