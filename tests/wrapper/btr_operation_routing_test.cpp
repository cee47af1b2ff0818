// BtrOperation's routing, call by call, against the recording BTRCALL.
#include <korvo/wrapper.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "recording_btrcall.h"
#include "routing_fixture.h"

namespace {

using recording::Reply;

// One call the record manager should receive. The buffers are given by the names BufferName
// returns, because their addresses are not known when the table is built.
struct ExpectedCall {
  // The code as 16 unsigned bits, so a negative one wraps: -100 arrives as 65536 - 100 = 65436.
  uint16_t operation;
  std::string data_buffer;
  // The length on entry, before any reply changes it. Only the low 16 bits of RecLen count:
  // 0x10000 + 120 arrives as 120.
  uint32_t data_length;
  std::string key_buffer;
  // Holds the low byte of the key as a signed number: 0x1FF arrives as -1, and 300 as 300 - 256 =
  // 44.
  int8_t key_number;
};

// The state before one BtrOperation, the scripted answers, and the calls and state expected after
// it. The defaults match the fixture, so a case names just what differs.
struct RoutingCase {
  const char *name;
  int32_t op;
  int32_t key;
  int32_t cur_key = 0;
  int32_t max_key = 3;
  int32_t rec_len = 120;
  // Answers in call order. An empty list lets each call succeed with status 0 and leaves lengths
  // and buffers alone.
  std::vector<Reply> replies = {};
  std::vector<ExpectedCall> calls = {};
  int32_t status = 0;
  // Defaults to 0 and not to cur_key, so a case that starts on another key and expects no switch
  // must repeat that key here.
  int32_t cur_key_after = 0;
};

// Google Test finds this through the argument's namespace and prints the case name on failure in
// place of the struct's raw bytes.
void PrintTo(const RoutingCase &c, std::ostream *os) { *os << c.name; }

// Get Position shortens the length to 4 and Get Direct sets it again, as the
// record manager does; the odd 110 and 100 show whose length each call gets.
const std::vector<Reply> kSwitchLengths = {
    {0, 110u, {}}, {0, 4u, {}}, {0, 100u, {}}, {0, {}, {}}};

// A read on a new key makes four calls: 12 and 22 on the old key, 23 on the new key with a scratch
// buffer, then the read itself. With kSwitchLengths the read gets 100, the length 23 answered,
// while 23 gets a fresh 120 instead of the 4 left by 22. CurKey moves when 23 answers 0 or 8 but
// stays on 43, and the read goes out either way, its status being the one kept. A refused read
// makes no call: status 1 above MaxKey, 6 outside the key table.
const RoutingCase kCases[] = {
    {.name = "ReadOnCurrentKeyMakesOneCall", .op = 6, .key = 0,
     .calls = {{6, "DataBuf", 120, "KeyBuf[0]", 0}}},
    {.name = "ReadOnNewKeySwitchesThroughFirstRecordOfOldPath", .op = 5, .key = 2,
     .replies = kSwitchLengths,
     .calls = {{12, "DataBuf", 120, "KeyBuf[0]", 0},
               {22, "DataBuf", 110, "KeyBuf[0]", 0},
               {23, "DataBuf", 120, "scratch", 2},
               {5, "DataBuf", 100, "KeyBuf[2]", 2}},
     .cur_key_after = 2},
    {.name = "SwitchFromKeyOneUsesKeyOnesBuffer", .op = 13, .key = -2, .cur_key = 1,
     .calls = {{12, "DataBuf", 120, "KeyBuf[1]", 1},
               {22, "DataBuf", 120, "KeyBuf[1]", 1},
               {23, "DataBuf", 120, "scratch", -2},
               {13, "DataBuf", 120, "KeyBuf[-2]", -2}},
     .cur_key_after = -2},
    {.name = "GetDirectInvalidPositioningStillChangesCurKey", .op = 12, .key = 1,
     .replies = {{9, {}, {}}, {8, {}, {}}, {8, {}, {}}, {9, {}, {}}},
     .calls = {{12, "DataBuf", 120, "KeyBuf[0]", 0},
               {22, "DataBuf", 120, "KeyBuf[0]", 0},
               {23, "DataBuf", 120, "scratch", 1},
               {12, "DataBuf", 120, "KeyBuf[1]", 1}},
     .status = 9, .cur_key_after = 1},
    {.name = "FailedGetDirectKeepsCurKeyAndStillReads", .op = 6, .key = 1,
     .replies = {{0, {}, {}}, {0, {}, {}}, {43, {}, {}}, {7, {}, {}}},
     .calls = {{12, "DataBuf", 120, "KeyBuf[0]", 0},
               {22, "DataBuf", 120, "KeyBuf[0]", 0},
               {23, "DataBuf", 120, "scratch", 1},
               {6, "DataBuf", 120, "KeyBuf[1]", 1}},
     .status = 7, .cur_key_after = 0},
    {.name = "OnlyGetDirectDecidesTheSwitch", .op = 5, .key = 3,
     .replies = {{9, {}, {}}, {8, {}, {}}, {0, {}, {}}, {4, {}, {}}},
     .calls = {{12, "DataBuf", 120, "KeyBuf[0]", 0},
               {22, "DataBuf", 120, "KeyBuf[0]", 0},
               {23, "DataBuf", 120, "scratch", 3},
               {5, "DataBuf", 120, "KeyBuf[3]", 3}},
     .status = 4, .cur_key_after = 3},
    {.name = "BiasedReadIsRoutedAsReadAndPassedWhole", .op = 112, .key = 0,
     .calls = {{112, "DataBuf", 120, "KeyBuf[0]", 0}}},
    {.name = "BiasedReadOnNewKeySwitchesWithPlainCodes", .op = 412, .key = 1,
     .calls = {{12, "DataBuf", 120, "KeyBuf[0]", 0},
               {22, "DataBuf", 120, "KeyBuf[0]", 0},
               {23, "DataBuf", 120, "scratch", 1},
               {412, "DataBuf", 120, "KeyBuf[1]", 1}},
     .cur_key_after = 1},
    {.name = "KeyOnlyReadIsDefaultGroupWithoutSwitch", .op = 55, .key = 1,
     .calls = {{55, "DataBuf", 120, "KeyBuf[1]", 1}}},
    {.name = "GetPositionAskedForIsDefaultGroup", .op = 22, .key = 2,
     .calls = {{22, "DataBuf", 120, "KeyBuf[2]", 2}}},
    {.name = "SetDirectoryPassesKeyZeroSpecBufAndFilePath", .op = 17, .key = 3,
     .calls = {{17, "SpecBuf", 512, "FilePath", 0}}},
    {.name = "BiasedCreateIsFileLevel", .op = 114, .key = -1,
     .calls = {{114, "SpecBuf", 512, "FilePath", 0}}},
    {.name = "MinusHundredLandsInOpenGroup", .op = -100, .key = 0,
     .calls = {{65436, "DataBuf", 120, "FileName", 0}}},
    {.name = "MinusFiveLandsInDefaultGroup", .op = -5, .key = 0,
     .calls = {{65531, "DataBuf", 120, "KeyBuf[0]", 0}}},
    {.name = "MinusHundredTwelveIsNotARead", .op = -112, .key = 1,
     .calls = {{65424, "DataBuf", 120, "KeyBuf[1]", 1}}},
    {.name = "OpenPassesKeyAsOpenMode", .op = 0, .key = -2,
     .calls = {{0, "DataBuf", 120, "FileName", -2}}},
    {.name = "OpenPassesLowByteOfKey", .op = 0, .key = 0x1FF,
     .calls = {{0, "DataBuf", 120, "FileName", -1}}},
    {.name = "SetOwnerIsOpenGroup", .op = 29, .key = 1,
     .calls = {{29, "DataBuf", 120, "FileName", 1}}},
    {.name = "StatusFFFFIsStoredAsMinusOne", .op = 2, .key = 0,
     .replies = {{-1, {}, {}}},
     .calls = {{2, "DataBuf", 120, "KeyBuf[0]", 0}},
     .status = -1},
    {.name = "DataLengthIsLowSixteenBitsOfRecLen", .op = 3, .key = 0,
     .rec_len = 0x10000 + 120,
     .calls = {{3, "DataBuf", 120, "KeyBuf[0]", 0}}},
    {.name = "KeyAboveMaxKeyIsRefusedWithoutCall", .op = 12, .key = 4, .cur_key = 1,
     .status = 1, .cur_key_after = 1},
    {.name = "ReadBelowKeyTableGivesInvalidKeyWithoutCall", .op = 5, .key = -3,
     .status = 6},
    {.name = "ReadAboveKeyTableWithinMaxKeyGivesInvalidKey", .op = 6, .key = 24,
     .max_key = 30, .status = 6},
    {.name = "DefaultGroupOutsideKeyTablePassesNullKeyBuffer", .op = 3, .key = 300,
     .calls = {{3, "DataBuf", 120, "null", 44}}},
    {.name = "DefaultGroupEmptySlotPassesNull", .op = 4, .key = 10,
     .calls = {{4, "DataBuf", 120, "null", 10}}},
    {.name = "SwitchFromCurKeyOutsideTableUsesScratchForOldPath", .op = 12, .key = 0,
     .cur_key = 40,
     .calls = {{12, "DataBuf", 120, "scratch", 40},
               {22, "DataBuf", 120, "scratch", 40},
               {23, "DataBuf", 120, "scratch", 0},
               {12, "DataBuf", 120, "KeyBuf[0]", 0}},
     .cur_key_after = 0},
};

// Takes the test's parameter from WithParamInterface because RoutingFixture already brings in
// testing::Test.
class BtrOperationRouting : public RoutingFixture,
                            public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(BtrOperationRouting, MakesExactlyTheExpectedCalls) {
  const RoutingCase &c = GetParam();
  // These replace the values SetUp gave, so they have to be set before the call.
  F.CurKey = c.cur_key;
  F.MaxKey = c.max_key;
  F.RecLen = c.rec_len;
  // SetUp has already emptied the recorder, so the script holds this case's replies alone.
  recording::Script(c.replies);

  BtrOperation(F, c.op, c.key);

  const auto &calls = recording::Calls();
  // Stops the test on a mismatch, since the loop uses one index for both lists and would run past
  // the shorter one.
  ASSERT_EQ(calls.size(), c.calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    const auto &got = calls[i];
    const ExpectedCall &want = c.calls[i];
    EXPECT_EQ(got.operation, want.operation);
    EXPECT_EQ(got.pos_block, static_cast<void *>(F.PosBlock));
    // Data buffers are told apart by address alone, so no bytes are passed. Key buffers need
    // theirs, because FileName and FilePath travel as copies at an unknown address.
    EXPECT_EQ(BufferName(got.data_buffer, {}), want.data_buffer);
    EXPECT_EQ(got.data_length, want.data_length);
    EXPECT_EQ(BufferName(got.key_buffer, got.key_bytes), want.key_buffer);
    // The same length is announced for every key buffer, even a null one.
    EXPECT_EQ(got.key_length, 255);
    EXPECT_EQ(got.key_number, want.key_number);
  }
  EXPECT_EQ(F.Status, c.status);
  EXPECT_EQ(F.CurKey, c.cur_key_after);
  // Lengths answered by the record manager, such as the 110 in kSwitchLengths, must not leak into
  // the record's own RecLen.
  EXPECT_EQ(F.RecLen, c.rec_len);
  EXPECT_EQ(F.MaxKey, c.max_key);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BtrOperationRouting, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<RoutingCase> &case_info) {
      return std::string(case_info.param.name);
    });

// Which group each code falls in, told apart by what reaches the record
// manager: a read with a new key makes the four-call switch, the other
// groups one call with their own buffers.
enum class Group { Open, FileLevel, Read, Default };

// A code and the group it should fall in; the key is the same for all of them.
struct GroupCase {
  int32_t op;
  Group group;
};

// Test names cannot hold a minus sign, so -14 becomes Minus14, which also keeps it apart from 14.
std::string GroupCaseName(const ::testing::TestParamInfo<GroupCase> &info) {
  const int32_t op = info.param.op;
  return (op < 0 ? "Minus" + std::to_string(-op) : std::to_string(op));
}

// Runs on the fixture's own values: CurKey 0, MaxKey 3 and no script, so every call answers status
// 0 and a key switch succeeds.
class BtrOperationGroups : public RoutingFixture,
                           public ::testing::WithParamInterface<GroupCase> {};

TEST_P(BtrOperationGroups, CodeTakesItsGroupsBuffers) {
  const auto [op, group] = GetParam();
  // Differs from CurKey 0, so a read has to switch, yet stays within MaxKey 3 and has a buffer of
  // its own. A key of 0 would make Read and Default look alike.
  constexpr int32_t kNewKey = 2;
  BtrOperation(F, op, kNewKey);

  const auto &calls = recording::Calls();
  ASSERT_FALSE(calls.empty());
  // The requested code goes out last. In a switch, the calls before it are the plain 12, 22 and
  // 23.
  const auto &last = calls.back();
  EXPECT_EQ(last.operation, static_cast<uint16_t>(op));
  switch (group) {
    case Group::Open:
      EXPECT_EQ(calls.size(), 1u);
      EXPECT_EQ(BufferName(last.data_buffer, {}), "DataBuf");
      EXPECT_EQ(BufferName(last.key_buffer, last.key_bytes), "FileName");
      // This group passes the key through unchanged as the open mode.
      EXPECT_EQ(last.key_number, kNewKey);
      break;
    case Group::FileLevel:
      EXPECT_EQ(calls.size(), 1u);
      EXPECT_EQ(BufferName(last.data_buffer, {}), "SpecBuf");
      EXPECT_EQ(last.data_length, 512u);
      EXPECT_EQ(BufferName(last.key_buffer, last.key_bytes), "FilePath");
      // The requested key 2 is dropped here, and 0 is sent in its place.
      EXPECT_EQ(last.key_number, 0);
      break;
    case Group::Read:
      // Read and Default end with the same key buffer, so the number of calls and CurKey are what
      // separate them.
      EXPECT_EQ(calls.size(), 4u);
      EXPECT_EQ(BufferName(last.key_buffer, last.key_bytes), "KeyBuf[2]");
      EXPECT_EQ(F.CurKey, kNewKey);
      break;
    case Group::Default:
      EXPECT_EQ(calls.size(), 1u);
      EXPECT_EQ(BufferName(last.data_buffer, {}), "DataBuf");
      EXPECT_EQ(BufferName(last.key_buffer, last.key_bytes), "KeyBuf[2]");
      EXPECT_EQ(last.key_number, kNewKey);
      // The key is used for this one call but does not become the current key.
      EXPECT_EQ(F.CurKey, 0);
      break;
  }
}

// Hundreds added to a code leave its group alone: 229 goes with 29, and 406 with 6. Negative codes
// behave like a remainder that keeps its sign: -400 leaves 0 and is Open, but -112 leaves -12, not
// 12, and is Default. Code 23 is itself a read, so on a new key it goes out twice, once for the
// switch and once as requested.
const GroupCase kGroupCases[] = {
    {0, Group::Open}, {29, Group::Open}, {100, Group::Open}, {229, Group::Open},
    {-100, Group::Open}, {-400, Group::Open},
    {14, Group::FileLevel}, {15, Group::FileLevel}, {16, Group::FileLevel},
    {17, Group::FileLevel}, {18, Group::FileLevel}, {31, Group::FileLevel},
    {131, Group::FileLevel}, {318, Group::FileLevel},
    {5, Group::Read}, {6, Group::Read}, {7, Group::Read}, {8, Group::Read},
    {9, Group::Read}, {10, Group::Read}, {11, Group::Read}, {12, Group::Read},
    {13, Group::Read}, {23, Group::Read}, {105, Group::Read}, {213, Group::Read},
    {323, Group::Read}, {406, Group::Read},
    {1, Group::Default}, {2, Group::Default}, {3, Group::Default}, {4, Group::Default},
    {19, Group::Default}, {20, Group::Default}, {21, Group::Default},
    {22, Group::Default}, {24, Group::Default}, {28, Group::Default},
    {30, Group::Default}, {32, Group::Default}, {55, Group::Default},
    {63, Group::Default}, {99, Group::Default}, {-1, Group::Default},
    {-5, Group::Default}, {-14, Group::Default}, {-29, Group::Default},
    {-112, Group::Default},
};

INSTANTIATE_TEST_SUITE_P(Codes, BtrOperationGroups,
                         ::testing::ValuesIn(kGroupCases), GroupCaseName);

}  // namespace
