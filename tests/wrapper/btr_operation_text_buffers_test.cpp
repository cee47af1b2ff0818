// FileName and FilePath travel as private 255-byte key buffers: what the
// record manager writes there comes back into the text, and nothing lands
// outside it.
#include <korvo/wrapper.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "recording_btrcall.h"
#include "routing_fixture.h"

namespace {

using BtrOperationTextBuffers = RoutingFixture;

// The explicit length 16 includes the zero that ends the 15-character answer. FileName must stay
// as it was, since code 18 works on FilePath.
TEST_F(BtrOperationTextBuffers, GetDirectoryAnswerReplacesFilePath) {
  recording::Script({{0, {}, std::string("/srv/korvo/data\0", 16)}});
  BtrOperation(F, 18, 0);
  EXPECT_EQ(F.FilePath, "/srv/korvo/data");
  EXPECT_EQ(F.FileName, "Company.btr ");
}

// The answer overwrites just five bytes, so the old path's tail is still in the buffer behind the
// zero and must not come back.
TEST_F(BtrOperationTextBuffers, AnswerShorterThanTextCutsItAtTheZero) {
  F.FilePath = "/a/much/longer/directory/than/the/answer";
  recording::Script({{0, {}, std::string("/tmp\0", 5)}});
  BtrOperation(F, 18, 0);
  EXPECT_EQ(F.FilePath, "/tmp");
}

// With no zero in the buffer, the copy back has to stop at the 255-byte length.
TEST_F(BtrOperationTextBuffers, RecordManagerFillingAll255BytesStaysInsideTheBuffer) {
  F.FileName = "x.btr";
  recording::Script({{0, {}, std::string(255, 'n')}});
  BtrOperation(F, 0, 0);
  EXPECT_EQ(F.FileName, std::string(255, 'n'));
}

TEST_F(BtrOperationTextBuffers, UntouchedTextKeepsItsTrailingBlank) {
  BtrOperation(F, 0, 0);
  EXPECT_EQ(F.FileName, "Company.btr ");
}

// BufferName cannot recognise an empty text, so the bytes are checked directly: a real buffer of
// 255 zeros, not null.
TEST_F(BtrOperationTextBuffers, EmptyTextIsHandedAsAllZeroBuffer) {
  F.FileName.clear();
  recording::Script({{11, {}, {}}});
  BtrOperation(F, 0, 0);

  ASSERT_EQ(recording::Calls().size(), 1u);
  const auto &call = recording::Calls()[0];
  ASSERT_NE(call.key_buffer, nullptr);
  ASSERT_EQ(call.key_bytes.size(), 255u);
  EXPECT_TRUE(std::all_of(call.key_bytes.begin(), call.key_bytes.end(),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(F.Status, 11);
  EXPECT_EQ(F.FileName, "");
}

// Just the first 255 of the 300 characters are handed over. As the call leaves them unchanged, the
// other 45 must survive the copy back.
TEST_F(BtrOperationTextBuffers, TextLongerThanKeyBufferLengthKeepsItsTail) {
  const std::string long_path(300, 'p');
  F.FilePath = long_path;
  BtrOperation(F, 17, 0);

  ASSERT_EQ(recording::Calls().size(), 1u);
  EXPECT_EQ(recording::Calls()[0].key_bytes,
            std::vector<uint8_t>(255, static_cast<uint8_t>('p')));
  EXPECT_EQ(F.FilePath, long_path);
}

}  // namespace
