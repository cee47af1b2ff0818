// The company file through the wrapper and our record manager: set-up,
// directory, open, insert, reads along both keys, the key switch, reset.
#include <korvo/btrcall.h>
#include <korvo/company.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Company {
  const char *code;
  const char *name;
};

// Code order and name order differ; the lower-case name sorts first only
// when key 1 ignores case.
const Company kCompanies[] = {
    {"C0003", "Moss Lane Bakery"},     {"C0001", "Pellow Freight"},
    {"C0005", "amberlin tools"},       {"C0002", "Zellwood Instruments"},
    {"C0004", "Kestrelby Electric"},
};

// Low byte first whatever the machine's order: 512 is stored as 00 02.
void Put16(uint8_t *at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>(v >> 8);
}

// Key 0 on the code, unique; key 1 on the name, duplicates, ignoring case.
void BuildCompanySpec(uint8_t *spec) {
  Put16(spec + 0, CompRecLen);
  Put16(spec + 2, 512);
  Put16(spec + 4, 2);
  uint8_t *code = spec + BSPEC_FILE_SIZE;
  // Positions in the specification count from 1, hence the + 1: the code at offset 0 has position
  // 1, the name at offset 6 has position 7.
  Put16(code + 0, offsetof(CompanyRec, Code) + 1);
  Put16(code + 2, sizeof(CompanyKey0));
  Put16(code + 4, BKEY_MODIFIABLE | BKEY_EXTENDED_TYPE);
  code[10] = BTYPE_LSTRING;
  uint8_t *name = code + BSPEC_SEGMENT_SIZE;
  Put16(name + 0, offsetof(CompanyRec, Name) + 1);
  Put16(name + 2, sizeof(CompanyRec::Name));
  Put16(name + 4, BKEY_DUPLICATES | BKEY_MODIFIABLE | BKEY_EXTENDED_TYPE |
                      BKEY_CASE_INSENSITIVE);
  name[10] = BTYPE_LSTRING;
}

// Read from the record and not from a key buffer, so it serves walks along either key.
std::string CurrentCode() { return std::string(CompRecord.Code.View()); }

class CompanyFileEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvo-company-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable string, and dir_ can be
    // taken from it only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;

    // Starts zeroed, so the bytes of the specification that BuildCompanySpec does not write are
    // zero.
    Korvo_rec maker{};
    maker.FilePath = (dir_ / "Company.btr").string();
    BuildCompanySpec(maker.SpecBuf);
    BtrOperation(maker, BOP_CREATE, 0);
    ASSERT_EQ(maker.Status, 0) << "Create";

    // SetupCompFile leaves Status, the position block and other fields as they are, so what an
    // earlier test left has to be cleared first.
    CompFile = Korvo_rec{};
    CompRecord = CompanyRec{};
    CompKey0 = CompanyKey0{};
    SetupCompFile();
    // Has to follow SetupCompFile, which puts its own fixed path here.
    CompFile.FilePath = dir_.string();
    CompFile.KeyBuf[1] = &name_key_;  // the program itself reads key 0 only
  }

  void TearDown() override {
    BtrOperation(CompFile, BOP_RESET, 0);
    CompFile = Korvo_rec{};
    // With an error code remove_all reports a failure instead of throwing, so clean-up cannot fail
    // the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A failed ASSERT returns from this helper only; the test that called it goes on.
  void OpenAndFill() {
    BtrOperation(CompFile, BOP_SET_DIRECTORY, 0);
    ASSERT_EQ(CompFile.Status, 0) << "Set Directory";
    BtrOperation(CompFile, BOP_OPEN, 0);
    ASSERT_EQ(CompFile.Status, 0) << "Open";
    for (const Company &c : kCompanies) {
      CompRecord = CompanyRec{};
      CompRecord.Code.Assign(c.code);
      CompRecord.Name.Assign(c.name);
      CompRecord.City.Assign("Marrowfield");
      BtrOperation(CompFile, BOP_INSERT, 0);
      ASSERT_EQ(CompFile.Status, 0) << "Insert " << c.code;
    }
  }

  // Codes met from `first` on, moving with `next`, until a failure.
  std::vector<std::string> Walk(int32_t first, int32_t next, int32_t key) {
    std::vector<std::string> codes;
    BtrOperation(CompFile, first, key);
    // The limit ends a walk that never reports a failure. It lets one code more than the five
    // companies through, so a repeated record shows up as a sixth entry instead of being cut off
    // unseen.
    while (CompFile.Status == 0 && codes.size() <= std::size(kCompanies)) {
      codes.push_back(CurrentCode());
      BtrOperation(CompFile, next, key);
    }
    return codes;
  }

  fs::path dir_;
  // CompFile.KeyBuf[1] points here, so it has to live until TearDown has cleared CompFile.
  ShortStr<25> name_key_;
};

TEST_F(CompanyFileEndToEnd, WalksKeyZeroBothWays) {
  OpenAndFill();
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0),
            (std::vector<std::string>{"C0001", "C0002", "C0003", "C0004", "C0005"}));
  // Walk leaves the status of the call that ended it, so this tells the end of the file from any
  // other failure.
  EXPECT_EQ(CompFile.Status, BSTATUS_END_OF_FILE);
  EXPECT_EQ(Walk(BOP_GET_LAST, BOP_GET_PREVIOUS, 0),
            (std::vector<std::string>{"C0005", "C0004", "C0003", "C0002", "C0001"}));
  EXPECT_EQ(CompFile.Status, BSTATUS_END_OF_FILE);
  EXPECT_EQ(CompFile.CurKey, 0);
}

TEST_F(CompanyFileEndToEnd, GetEqualFindsTheCodeInTheKeyBuffer) {
  OpenAndFill();
  CompKey0.Assign("C0003");
  BtrOperation(CompFile, BOP_GET_EQUAL, 0);
  ASSERT_EQ(CompFile.Status, 0);
  // The last insert left C0004 in CompRecord, so this name can only come from the read.
  EXPECT_EQ(CompRecord.Name.View(), "Moss Lane Bakery");
  EXPECT_EQ(CompRecord.City.View(), "Marrowfield");

  CompKey0.Assign("C0009");
  BtrOperation(CompFile, BOP_GET_EQUAL, 0);
  EXPECT_EQ(CompFile.Status, BSTATUS_KEY_NOT_FOUND);
}

TEST_F(CompanyFileEndToEnd, DuplicateCodeIsRefused) {
  OpenAndFill();
  CompRecord = CompanyRec{};
  CompRecord.Code.Assign("C0002");
  CompRecord.Name.Assign("Another Zellwood");
  BtrOperation(CompFile, BOP_INSERT, 0);
  EXPECT_EQ(CompFile.Status, BSTATUS_DUPLICATE_KEY);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0).size(), std::size(kCompanies));
}

TEST_F(CompanyFileEndToEnd, KeySwitchToNameKeyAndBack) {
  OpenAndFill();
  // Amberlin, Kestrelby, Moss, Pellow, Zellwood. If case counted, the lower-case amberlin would
  // come last and C0005 with it.
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 1),
            (std::vector<std::string>{"C0005", "C0004", "C0003", "C0001", "C0002"}));
  EXPECT_EQ(CompFile.Status, BSTATUS_END_OF_FILE);
  EXPECT_EQ(CompFile.CurKey, 1);

  // The switch back lands on the first record of the name path (C0005),
  // now on the code path, so Get Previous moves to C0004.
  BtrOperation(CompFile, BOP_GET_PREVIOUS, 0);
  ASSERT_EQ(CompFile.Status, 0);
  EXPECT_EQ(CurrentCode(), "C0004");
  EXPECT_EQ(CompFile.CurKey, 0);
  // The name walk ended at Zellwood, so this value shows that the switch read the first record
  // along key 1 again.
  EXPECT_EQ(name_key_.View(), "amberlin tools");

  BtrOperation(CompFile, BOP_GET_NEXT, 0);
  ASSERT_EQ(CompFile.Status, 0);
  EXPECT_EQ(CurrentCode(), "C0005");
}

TEST_F(CompanyFileEndToEnd, ReadWithKeyTwoIsRefusedBeforeTheRecordManager) {
  OpenAndFill();
  BtrOperation(CompFile, BOP_GET_FIRST, 2);
  EXPECT_EQ(CompFile.Status, BSTATUS_INVALID_OPERATION);
  EXPECT_EQ(CompFile.CurKey, 0);
}

// Files grow as they need: Extend is no operation here, refused through the
// wrapper's file-level route with the file as it was.
TEST_F(CompanyFileEndToEnd, ExtendIsRefusedAndChangesNothing) {
  OpenAndFill();
  // A known pattern, so that any byte written by the refused call shows.
  std::memset(CompFile.SpecBuf, 0x5A, sizeof CompFile.SpecBuf);
  const std::string path = CompFile.FilePath;
  BtrOperation(CompFile, BOP_EXTEND, 0);
  EXPECT_EQ(CompFile.Status, BSTATUS_INVALID_OPERATION);
  for (uint8_t b : CompFile.SpecBuf) ASSERT_EQ(b, 0x5A) << "Extend wrote into the file-level buffer";
  EXPECT_EQ(CompFile.FilePath, path);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0),
            (std::vector<std::string>{"C0001", "C0002", "C0003", "C0004", "C0005"}));
}

TEST_F(CompanyFileEndToEnd, ResetClosesTheFile) {
  OpenAndFill();
  BtrOperation(CompFile, BOP_RESET, 0);
  EXPECT_EQ(CompFile.Status, 0);
  BtrOperation(CompFile, BOP_GET_FIRST, 0);
  EXPECT_EQ(CompFile.Status, BSTATUS_NO_OPEN);
}

TEST_F(CompanyFileEndToEnd, OpenInDirectoryWithoutTheFileReportsFileNotFound) {
  // The directory exists, so Set Directory succeeds and the missing file is noticed only at Open.
  const fs::path empty = dir_ / "empty";
  fs::create_directory(empty);
  CompFile.FilePath = empty.string();
  BtrOperation(CompFile, BOP_SET_DIRECTORY, 0);
  ASSERT_EQ(CompFile.Status, 0);
  BtrOperation(CompFile, BOP_OPEN, 0);
  EXPECT_EQ(CompFile.Status, BSTATUS_FILE_NOT_FOUND);
  // The blank at the end belongs to the file name as SetupCompFile stores it.
  EXPECT_EQ(BtrErrorMessage(CompFile, CompFile.Status),
            std::string("BTRIEVE ERROR \n\r12 - File Not Found  : FILE - Company.btr "));
}

TEST_F(CompanyFileEndToEnd, SetDirectoryToMissingDirectoryFails) {
  CompFile.FilePath = (dir_ / "no-such-directory").string();
  BtrOperation(CompFile, BOP_SET_DIRECTORY, 0);
  EXPECT_EQ(CompFile.Status, BSTATUS_DIRECTORY);
}

}  // namespace
