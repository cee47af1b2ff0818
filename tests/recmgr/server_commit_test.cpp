// A connection to the server lost in the middle of a COMMIT: cut by a
// proxy before the COMMIT reaches the server, or after the server did it
// and before its answer came back. End, and a write outside a transaction,
// give 0 when the server committed and 95 only when it did not, so that a
// caller that tries again after 95 never applies anything twice.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "company_fixture.h"
#include "cut_proxy.h"

namespace korvo::test {
namespace {

int16_t Txn(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

struct CutCase {
  const char *name;
  int begin;  // the transaction's Begin, or 0 for an Insert outside one
  CutProxy::Cut cut;
  int16_t status;  // of End, or of the Insert
  bool done;       // the cut COMMIT's records are there
};

class CommitCut : public ::testing::TestWithParam<CutCase> {
 protected:
  void SetUp() override {
    if (!OnServer()) GTEST_SKIP() << "a property of files on a server";
    direct = dir.File("cut.btr");
    std::string head, host, tail;
    int port = 0;
    if (!SplitAddress(direct, &head, &host, &port, &tail)) GTEST_SKIP() << "the server has no TCP address here";
    proxy = std::make_unique<CutProxy>(host, port);
    throughProxy = head + "127.0.0.1:" + std::to_string(proxy->port()) + tail;
  }
  void TearDown() override { Txn(BOP_ABORT_TRANSACTION); }

  // The codes in the file, read past the proxy.
  std::set<std::string> Codes() {
    Btr g(kRecLen);
    std::set<std::string> out;
    if (g.Open(direct) != 0) return {"(no open)"};
    for (int16_t st = g.Op(BOP_GET_FIRST); st == 0; st = g.Op(BOP_GET_NEXT))
      out.emplace(g.record.begin() + 1, g.record.begin() + 1 + g.record[0]);
    return out;
  }

  TempDir dir;
  std::string direct, throughProxy;
  std::unique_ptr<CutProxy> proxy;
};

TEST_P(CommitCut, TheStatusSaysWhatTheServerDid) {
  const CutCase &c = GetParam();
  ASSERT_EQ(CreateFile(direct, CompanyLikeSpec()), 0);
  Btr f(kRecLen);
  ASSERT_EQ(f.Open(throughProxy), 0);
  if (c.begin != 0) {
    ASSERT_EQ(Txn(static_cast<uint16_t>(c.begin)), 0);
  }
  ASSERT_EQ(f.Insert(Rec("A1", "first", "A1", 1)), 0);
  int16_t st = 0;
  if (c.begin != 0) {
    ASSERT_EQ(f.Insert(Rec("A2", "second", "A2", 2)), 0);
    proxy->Arm(c.cut);
    st = Txn(BOP_END_TRANSACTION);
  } else {
    proxy->Arm(c.cut);
    st = f.Insert(Rec("A2", "second", "A2", 2));
  }
  ASSERT_TRUE(proxy->cut()) << "the COMMIT went by uncut";
  EXPECT_EQ(st, c.status);
  const std::set<std::string> all{"A1", "A2"};
  const std::set<std::string> before = c.begin != 0 ? std::set<std::string>{} : std::set<std::string>{"A1"};
  EXPECT_EQ(Codes(), c.done ? all : before);
  EXPECT_EQ(f.Op(BOP_GET_FIRST), BSTATUS_SESSION_LOST) << "the block's session is gone all the same";
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CommitCut,
    ::testing::Values(
        CutCase{"exclusive_answer_lost", BOP_BEGIN_TRANSACTION, CutProxy::Cut::AfterCommit, 0, true},
        CutCase{"exclusive_commit_lost", BOP_BEGIN_TRANSACTION, CutProxy::Cut::BeforeCommit, BSTATUS_SESSION_LOST, false},
        CutCase{"concurrent_answer_lost", BOP_BEGIN_TRANSACTION + BOP_CONCURRENT, CutProxy::Cut::AfterCommit, 0, true},
        CutCase{"concurrent_commit_lost", BOP_BEGIN_TRANSACTION + BOP_CONCURRENT, CutProxy::Cut::BeforeCommit,
                BSTATUS_SESSION_LOST, false},
        CutCase{"insert_answer_lost", 0, CutProxy::Cut::AfterCommit, 0, true},
        CutCase{"insert_commit_lost", 0, CutProxy::Cut::BeforeCommit, BSTATUS_SESSION_LOST, false}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace korvo::test
