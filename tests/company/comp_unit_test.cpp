// The company file's record, text type and set-up.
#include <korvo/company.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "counting_btrcall.h"

namespace {

// Checks how SetupCompFile fills the globals CompFile, CompRecord and CompKey0, and which reads
// BtrOperation passes on. BTRCALL is replaced by a function that counts its calls and returns 0,
// so no file is needed. The globals and the count outlive a test, so SetUp clears them before each
// one. The ShortStr and CompanyRec tests use no shared state and compare stored bytes.
class CompUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    CompFile = Korvo_rec{};
    CompRecord = CompanyRec{};
    CompKey0 = CompanyKey0{};
    ResetBtrcallCount();
  }
};

TEST_F(CompUnit, SetupCompFileDescribesTheCompanyFile) {
  SetupCompFile();
  EXPECT_EQ(CompFile.FilePath, "c:\\dev\\");
  EXPECT_EQ(CompFile.FileName, "Company.btr ");
  EXPECT_EQ(CompFile.RecLen, 120);
  EXPECT_EQ(CompFile.DataBuf, static_cast<void *>(&CompRecord));
  EXPECT_EQ(CompFile.CurKey, 0);
  EXPECT_EQ(CompFile.MaxKey, 1);
  for (int32_t k = Korvo_KeyBufTable::First; k <= Korvo_KeyBufTable::Last; ++k) {
    EXPECT_EQ(CompFile.KeyBuf[k], k == 0 ? static_cast<void *>(&CompKey0) : nullptr)
        << "KeyBuf[" << k << "]";
  }
}

TEST_F(CompUnit, SetupCompFileAgainKeepsWhatTheRecordManagerOwns) {
  SetupCompFile();
  // Two different fill patterns, so that clearing either buffer or copying one over the other
  // would show.
  std::memset(CompFile.PosBlock, 0xA5, sizeof CompFile.PosBlock);
  std::memset(CompFile.SpecBuf, 0x5A, sizeof CompFile.SpecBuf);
  CompFile.Status = 9;
  // CurKey and FilePath get values the set-up does not use, so the checks below can tell the
  // fields it writes again from those it leaves alone.
  CompFile.CurKey = 1;
  CompFile.FilePath = "/opt/korvo";
  uint8_t other_key[255] = {};
  CompFile.KeyBuf[1] = other_key;

  SetupCompFile();

  EXPECT_TRUE(std::all_of(std::begin(CompFile.PosBlock), std::end(CompFile.PosBlock),
                          [](uint8_t b) { return b == 0xA5; }));
  EXPECT_TRUE(std::all_of(std::begin(CompFile.SpecBuf), std::end(CompFile.SpecBuf),
                          [](uint8_t b) { return b == 0x5A; }));
  EXPECT_EQ(CompFile.Status, 9);
  EXPECT_EQ(CompFile.KeyBuf[1], static_cast<void *>(other_key));
  EXPECT_EQ(CompFile.CurKey, 0);
  EXPECT_EQ(CompFile.FilePath, "c:\\dev\\");
}

TEST_F(CompUnit, ReadWithKeyAboveOneIsRefusedWithoutCall) {
  SetupCompFile();
  for (const int32_t key : {2, 3, 23, 24, 1000}) {
    // Cleared on each pass, so the 1 seen below comes from this call and not from the key before.
    // Key 2 is the first past MaxKey, which is 1.
    CompFile.Status = 0;
    BtrOperation(CompFile, 12, key);
    EXPECT_EQ(CompFile.Status, 1) << "key " << key;
    EXPECT_EQ(CompFile.CurKey, 0) << "key " << key;
  }
  EXPECT_EQ(BtrcallCount(), 0);
}

TEST_F(CompUnit, ReadWithKeyZeroReachesTheRecordManager) {
  SetupCompFile();
  BtrOperation(CompFile, 12, 0);
  EXPECT_EQ(BtrcallCount(), 1);
}

TEST(ShortStr, AssignCutsToCapacityAndZeroesTheRest) {
  ShortStr<5> s;
  s.Assign("ABCDEFGH");
  EXPECT_EQ(s.Len, 5);
  EXPECT_EQ(s.View(), "ABCDE");

  s.Assign("XY");
  EXPECT_EQ(s.Len, 2);
  EXPECT_EQ(s.View(), "XY");
  // Compared over all five bytes with an explicit length; a plain literal would end at the first
  // zero and miss a CDE left from the longer value.
  EXPECT_EQ(std::string(s.Chars, 5), std::string("XY\0\0\0", 5));
}

TEST(ShortStr, ViewNeverReadsPastTheCapacity) {
  ShortStr<2> s;
  s.Len = 200;  // as a record from another program may hold
  s.Chars[0] = 'O';
  s.Chars[1] = 'H';
  EXPECT_EQ(s.View(), "OH");
}

TEST(CompanyRecord, FieldsStoredIntoAZeroedRecordLeaveOnlyTheirCharacters) {
  CompanyRec rec{};
  rec.Code.Assign("C0001");
  rec.Name.Assign("Amberlin Tool & Die");
  rec.State.Assign("OHIO");
  rec.Contact.Assign("");

  const auto *bytes = reinterpret_cast<const uint8_t *>(&rec);
  std::string expected(120, '\0');
  expected.replace(0, 6, std::string("\5C0001", 6));
  // The length byte 0x13 is 19, the characters in the name. The literal is split because the A
  // after it would otherwise be read as another hex digit.
  expected.replace(6, 20, std::string("\x13" "Amberlin Tool & Die", 20));
  expected.replace(79, 3, std::string("\2OH", 3));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), 120), expected);
}

}  // namespace
