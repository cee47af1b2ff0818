// The wrapper against the real record manager: Begin (exclusive and
// concurrent), End, Abort and a read with a lock bias go through
// BtrOperation's default and read groups and mean what they mean there.
#include <gtest/gtest.h>
#include <korvo/wrapper.h>

#include <array>

#include "support.h"
#include "values.h"

namespace korvo::test {
namespace {

constexpr int32_t kLen = 8;  // a 4-byte unsigned key, then 4 bytes

TEST(WrapperTransactions, ReachTheRecordManager) {
  TempDir dir;
  const std::string path = dir.File("t.btr");
  ASSERT_EQ(CreateFile(path, BuildSpec(kLen, {{{1, 4, 0, BTYPE_UNSIGNED}}})), 0);
  std::array<uint8_t, kLen> data{};
  std::array<uint8_t, 255> key{};
  Korvo_rec F;
  F.DataBuf = data.data();
  F.KeyBuf[0] = key.data();
  F.FileName = path;
  F.RecLen = kLen;
  auto op = [&](int32_t code) {
    BtrOperation(F, code, 0);
    return F.Status;
  };
  auto insert = [&](uint8_t id) {
    data = {id, 0, 0, 0, id, 0, 0, 0};
    return op(BOP_INSERT);
  };
  ASSERT_EQ(op(BOP_OPEN), 0);

  struct Step {
    const char *what;
    int32_t code;
    uint8_t thenInsert;  // an Insert of this id afterwards, when not 0
    int32_t want;
  };
  const Step steps[] = {
      {"Begin", BOP_BEGIN_TRANSACTION, 1, 0},
      {"Begin inside a transaction", BOP_BEGIN_TRANSACTION, 0, BSTATUS_BEGIN_TRANSACTION},
      {"Abort", BOP_ABORT_TRANSACTION, 0, 0},
      {"the aborted insert is gone", BOP_GET_FIRST, 0, BSTATUS_END_OF_FILE},
      {"Abort without a transaction", BOP_ABORT_TRANSACTION, 0, BSTATUS_END_ABORT},
      {"concurrent Begin", BOP_BEGIN_TRANSACTION + BOP_CONCURRENT, 2, 0},
      {"End", BOP_END_TRANSACTION, 0, 0},
      {"a read with a lock bias finds the ended insert", BOP_GET_FIRST + BOP_LOCK_SINGLE_NOWAIT, 0, 0},
      {"End without a transaction", BOP_END_TRANSACTION, 0, BSTATUS_END_ABORT},
  };
  for (const Step &s : steps) {
    EXPECT_EQ(op(s.code), s.want) << s.what;
    if (s.thenInsert != 0) {
      ASSERT_EQ(insert(s.thenInsert), 0) << s.what;
    }
  }
  EXPECT_EQ(data[0], 2);
  EXPECT_EQ(op(BOP_CLOSE), 0);
}

}  // namespace
}  // namespace korvo::test
