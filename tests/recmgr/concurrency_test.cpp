// Two blocks in one process and two processes on one file: each sees the
// other's writes, a stale update or delete gives BSTATUS_CONFLICT and changes
// nothing, and a writer kept waiting too long gets BSTATUS_FILE_IN_USE.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>

#include "company_fixture.h"
#include "peer_run.h"

namespace korvo::test {
namespace {

using Conflict = CompanyFile;

TEST_F(Conflict, TwoBlocksSeeEachOtherAndStaleWritesGive80) {
  Btr other(kRecLen);
  ASSERT_EQ(other.Open(path), 0);
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C2", 6)), 0);
  ASSERT_EQ(other.Seek(BOP_GET_EQUAL, LStr("C2", 6)), 0);
  ASSERT_EQ(other.Update(WithName(other.record, "Other")), 0);

  EXPECT_EQ(f->Update(WithName(f->record, "Mine")), BSTATUS_CONFLICT);
  EXPECT_EQ(f->Op(BOP_DELETE), BSTATUS_CONFLICT);
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C2", 6)), 0);
  EXPECT_EQ(Name(f->record), "Other") << "the other block's write is seen";
  ASSERT_EQ(f->Update(WithName(f->record, "Mine")), 0) << "after a fresh read the update goes through";

  ASSERT_EQ(other.Op(BOP_DELETE), BSTATUS_CONFLICT) << "the other block's read is stale now";
  ASSERT_EQ(other.Seek(BOP_GET_EQUAL, LStr("C2", 6)), 0);
  EXPECT_EQ(Name(other.record), "Mine");
  ASSERT_EQ(other.Op(BOP_DELETE), 0);
  EXPECT_EQ(f->Update(WithName(f->record, "Again")), BSTATUS_CONFLICT) << "deleted elsewhere";
  EXPECT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C2", 6)), BSTATUS_KEY_NOT_FOUND);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0), (std::vector<int>{1, 3, 4, 5}));
}

TEST_F(Conflict, TwoProcessesSeeEachOtherAndNothingIsLost) {
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C3", 6)), 0);
  EXPECT_EQ(Peer(path + " update C3 FromPeer"), "0");
  EXPECT_EQ(f->Update(WithName(f->record, "Mine")), BSTATUS_CONFLICT);
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C3", 6)), 0);
  EXPECT_EQ(Name(f->record), "FromPeer");
  ASSERT_EQ(f->Update(WithName(f->record, "Mine")), 0);
  EXPECT_EQ(Peer(path + " name C3"), "Mine|0");

  EXPECT_EQ(Peer(path + " insert C6 Newcomer"), "0");
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C6", 6)), 0);
  EXPECT_EQ(Name(f->record), "Newcomer");
  EXPECT_EQ(Peer(path + " insert C6 Twice"), "5");
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0), (std::vector<int>{1, 2, 3, 4, 5, 9}));
}

TEST_F(Conflict, AWriterWaitsBoundedlyThenGets85) {
  KORVO_DISK_ONLY();
  setenv("KORVO_RECMGR_BUSY_MS", "200", 1);
  Btr g(kRecLen);
  ASSERT_EQ(g.Open(path), 0);
  unsetenv("KORVO_RECMGR_BUSY_MS");
  // Another writer holds the write lock; `g` shares no connection with `f`'s
  // file only in another process, so take it through a raw connection.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(g.Insert(Rec("C7", "late", "F7", 7)), BSTATUS_FILE_IN_USE);
  ASSERT_EQ(g.Op(BOP_GET_FIRST), 0) << "readers are not blocked";
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(g.Insert(Rec("C7", "late", "F7", 7)), 0);
}

}  // namespace
}  // namespace korvo::test
