// The process's transaction: its own reads see its changes on every key
// path, other processes see none of them before End, Abort / Reset / Stop /
// death leave none, and the file is held from the other processes' writes
// from the first read (exclusive) or the first change (concurrent).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>

#include "company_fixture.h"
#include "peer_run.h"

namespace korvo::test {
namespace {

// Drives transactions of this process on the company file and checks them from two sides: through
// its own blocks, and through peer processes that read or change the same file. Begin, End and
// Abort go out without block, buffer or key, because a transaction belongs to the process; changes
// through several blocks therefore join the same one. A peer answers with text, a status or a name
// and a status, which the tests compare after each step. Most tests follow one pattern: begin,
// change, look from both sides, end or abort, look again.
int16_t Txn(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

// The peer waits a short busy time for a file this process holds.
std::string ShortPeer(const std::string &args) { return Peer(args, "KORVO_RECMGR_BUSY_MS=200"); }

class Transaction : public CompanyFile {
 protected:
  // A failed ASSERT leaves a test with its transaction open, and the next Begin in this process
  // would then be refused. The status is ignored, since Abort with nothing open gives
  // BSTATUS_END_ABORT.
  void TearDown() override { Txn(BOP_ABORT_TRANSACTION); }
  // Gives "name|0" for a record the peer finds and a bare "4", key not found, for one it does not.
  std::string PeerName(const std::string &code) { return ShortPeer(path + " name " + code); }
  // Every key path, both directions, and physical order, as tags.
  std::vector<std::vector<int>> AllPaths() {
    // Seven lists in a fixed order: keys 0 to 2, each forward then backward, and the physical
    // order last. Expected values have to follow the same order.
    std::vector<std::vector<int>> out;
    for (int8_t key = 0; key < 3; ++key) {
      out.push_back(Walk(BOP_GET_FIRST, BOP_GET_NEXT, key));
      out.push_back(Walk(BOP_GET_LAST, BOP_GET_PREVIOUS, key));
    }
    out.push_back(Walk(BOP_STEP_FIRST, BOP_STEP_NEXT, 0));
    return out;
  }
};

TEST_F(Transaction, BeginEndAndAbortInTheirOrder) {
  // The operations in before must all succeed; only op is judged against want.
  struct Case {
    const char *what;
    std::vector<uint16_t> before;
    uint16_t op;
    int16_t want;
  };
  const Case cases[] = {
      {"End without Begin", {}, BOP_END_TRANSACTION, BSTATUS_END_ABORT},
      {"Abort without Begin", {}, BOP_ABORT_TRANSACTION, BSTATUS_END_ABORT},
      {"Begin inside Begin", {BOP_BEGIN_TRANSACTION}, BOP_BEGIN_TRANSACTION, BSTATUS_BEGIN_TRANSACTION},
      {"concurrent inside exclusive", {BOP_BEGIN_TRANSACTION}, BOP_BEGIN_TRANSACTION + BOP_CONCURRENT,
       BSTATUS_BEGIN_TRANSACTION},
      {"exclusive inside concurrent", {BOP_BEGIN_TRANSACTION + BOP_CONCURRENT}, BOP_BEGIN_TRANSACTION,
       BSTATUS_BEGIN_TRANSACTION},
      {"End after End", {BOP_BEGIN_TRANSACTION, BOP_END_TRANSACTION}, BOP_END_TRANSACTION, BSTATUS_END_ABORT},
      {"Abort after End", {BOP_BEGIN_TRANSACTION, BOP_END_TRANSACTION}, BOP_ABORT_TRANSACTION, BSTATUS_END_ABORT},
      {"Begin after Abort", {BOP_BEGIN_TRANSACTION, BOP_ABORT_TRANSACTION}, BOP_BEGIN_TRANSACTION, 0},
      {"Begin after Reset", {BOP_BEGIN_TRANSACTION, BOP_RESET}, BOP_BEGIN_TRANSACTION, 0},
      {"Begin after Stop", {BOP_BEGIN_TRANSACTION + BOP_CONCURRENT, BOP_STOP}, BOP_BEGIN_TRANSACTION, 0},
  };
  for (const Case &c : cases) {
    for (uint16_t op : c.before) ASSERT_EQ(Txn(op), 0) << c.what;
    EXPECT_EQ(Txn(c.op), c.want) << c.what;
    // Ends whatever the case left open, or the next case would start inside a transaction. A file
    // closed by Reset or Stop does no harm here, as these calls use no block.
    Txn(BOP_ABORT_TRANSACTION);
  }
}

TEST_F(Transaction, OwnReadsSeeTheChangesOnEveryPathOthersOnlyAfterEnd) {
  ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
  ASSERT_EQ(f->Insert(Rec("C6", "baker", "F6", 6)), 0);
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C2", 6)), 0);
  ASSERT_EQ(f->Update(WithName(f->record, "zed")), 0);
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C3", 6)), 0);
  ASSERT_EQ(f->Op(BOP_DELETE), 0);
  // Record 3 is gone from every list and 6 is in each. On key 1, 6 ("baker") follows 4 ("adams"),
  // and 2 moves to the end as "zed".
  const std::vector<std::vector<int>> inside = {
      {1, 2, 4, 5, 6}, {6, 5, 4, 2, 1}, {4, 6, 1, 5, 2}, {2, 5, 1, 6, 4}, {1, 2, 4, 5, 6}, {6, 5, 4, 2, 1},
      {1, 2, 4, 5, 6}};
  EXPECT_EQ(AllPaths(), inside);
  EXPECT_EQ(PeerName("C2"), "Jones|0") << "another process sees nothing before End";
  EXPECT_EQ(PeerName("C6"), "4");
  EXPECT_EQ(PeerName("C3"), "SMITH|0");
  ASSERT_EQ(Txn(BOP_END_TRANSACTION), 0);
  EXPECT_EQ(PeerName("C2"), "zed|0");
  EXPECT_EQ(PeerName("C6"), "baker|0");
  EXPECT_EQ(PeerName("C3"), "4");
  // End changes nothing for the process itself: what it saw inside is what was committed.
  EXPECT_EQ(AllPaths(), inside);
}

// Every way a transaction can end without End leaves the file as before.
TEST_F(Transaction, AbortResetStopAndDeathLeaveNothing) {
  // Taken before any change; each round must come back to exactly these seven lists, which also
  // lets the next round insert C7 and delete C4 again.
  const std::vector<std::vector<int>> before = AllPaths();
  // Three endings with two kinds of Begin make six rounds.
  for (const int end : {int{BOP_ABORT_TRANSACTION}, int{BOP_RESET}, int{BOP_STOP}}) {
    for (const int begin : {int{BOP_BEGIN_TRANSACTION}, BOP_BEGIN_TRANSACTION + BOP_CONCURRENT}) {
      SCOPED_TRACE("begin " + std::to_string(begin) + " end " + std::to_string(end));
      if (!f->open) {
        ASSERT_EQ(f->Open(path), 0);
      }
      ASSERT_EQ(Txn(static_cast<uint16_t>(begin)), 0);
      ASSERT_EQ(f->Insert(Rec("C7", "baker", "F7", 7)), 0);
      ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C4", 6)), 0);
      ASSERT_EQ(f->Op(BOP_DELETE), 0);
      ASSERT_EQ(Txn(static_cast<uint16_t>(end)), 0);
      if (end != BOP_ABORT_TRANSACTION) {
        // Reset went out through Txn, which does not touch f, so the flag is set by hand before
        // the file is opened again.
        f->open = false;  // closed by Reset and Stop
        ASSERT_EQ(f->Open(path), 0);
      }
      EXPECT_EQ(AllPaths(), before);
      // End finds nothing to end, so the transaction itself is over and not just its changes
      // undone.
      EXPECT_EQ(Txn(BOP_END_TRANSACTION), BSTATUS_END_ABORT);
    }
  }
  // The empty answer means that the peer ended without printing a status.
  EXPECT_EQ(ShortPeer(path + " die C8 baker"), "");
  EXPECT_EQ(AllPaths(), before) << "a process killed inside its transaction leaves nothing";
  EXPECT_EQ(ShortPeer(path + " insert C8 baker"), "0") << "and holds the file no longer";
}

TEST_F(Transaction, AbortKeepsEachBlockWhereItStood) {
  // A second block on the same file has a position of its own but shares the process's
  // transaction.
  Btr other(kRecLen);
  ASSERT_EQ(other.Open(path), 0);
  // The position is taken before Begin, so Abort has to leave it usable although the update made
  // through it is undone.
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C2", 6)), 0);
  ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
  ASSERT_EQ(f->Update(WithName(f->record, "zed")), 0);
  // C35 sorts between C3 and C4. Once Abort has removed it, Get Next from there gives 4, and Get
  // Previous from 4 gives 3.
  ASSERT_EQ(other.Insert(Rec("C35", "baker", "F35", 35)), 0);
  ASSERT_EQ(Txn(BOP_ABORT_TRANSACTION), 0);

  ASSERT_EQ(f->Update(WithName(f->record, "again")), 0) << "the block still stands on its record, unchanged";
  ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);
  EXPECT_EQ(Tag(), 3);
  ASSERT_EQ(other.Op(BOP_GET_NEXT), 0) << "a record that went with the Abort: Get Next goes on from there";
  EXPECT_EQ(other.record.back(), 4);
  ASSERT_EQ(other.Op(BOP_GET_PREVIOUS), 0);
  EXPECT_EQ(other.record.back(), 3);
}

// A walk reads ahead; changes of the transaction commit nothing, so the
// commit stamp alone would keep handing out the rows as they were.
TEST_F(Transaction, GetNextSeesTheTransactionsChangesAheadOfIt) {
  Btr other(kRecLen);
  ASSERT_EQ(other.Open(path), 0);
  // The first round aborts only after its walk, so the second starts from the same unchanged file.
  for (const bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "after Abort" : "inside");
    ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
    ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);  // the run holds the rest of the file now
    ASSERT_EQ(Name(f->record), "Jones");
    ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION + BOP_CONCURRENT), 0);
    // The changes go through the other block, so f's run must be found out of date without f
    // having changed anything itself. Both lie ahead of f, which stands on C2: C25 is new before
    // C3, and C3 becomes "zed".
    ASSERT_EQ(other.Seek(BOP_GET_EQUAL, LStr("C3", 6)), 0);
    ASSERT_EQ(other.Update(WithName(other.record, "zed")), 0);
    ASSERT_EQ(other.Insert(Rec("C25", "baker", "F25", 25)), 0);
    if (abort) {
      ASSERT_EQ(Txn(BOP_ABORT_TRANSACTION), 0);
    }
    // The walk goes on from C2 to the end of the file: inside it gives the new C25 and the changed
    // C3, after Abort the three records as they were.
    std::vector<std::string> names;
    while (f->Op(BOP_GET_NEXT) == 0) names.push_back(Name(f->record));
    if (abort) {
      EXPECT_EQ(names, (std::vector<std::string>{"SMITH", "adams", "Smith"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"baker", "zed", "adams", "Smith"}));
      ASSERT_EQ(Txn(BOP_ABORT_TRANSACTION), 0);
    }
  }
}

TEST_F(Transaction, ExclusiveHoldsTheFileFromTheFirstReadConcurrentFromTheFirstChange) {
  // Shows that the peer can write at all, so that a later refusal is due to the transaction.
  EXPECT_EQ(ShortPeer(path + " update C1 one"), "0");
  ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
  EXPECT_EQ(ShortPeer(path + " update C1 two"), "0") << "nothing read yet";
  // In an exclusive transaction this read alone takes the file, although nothing has been changed.
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C2", 6)), 0);
  EXPECT_EQ(ShortPeer(path + " update C1 three"), std::to_string(BSTATUS_FILE_IN_USE));
  EXPECT_EQ(PeerName("C1"), "two|0") << "reads go on";
  ASSERT_EQ(Txn(BOP_END_TRANSACTION), 0);
  EXPECT_EQ(ShortPeer(path + " update C1 four"), "0");

  // The same steps with the concurrent bias: here the read leaves the peer free to write.
  ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION + BOP_CONCURRENT), 0);
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C2", 6)), 0);
  EXPECT_EQ(ShortPeer(path + " update C1 five"), "0") << "a concurrent transaction holds nothing it only read";
  ASSERT_EQ(f->Update(WithName(f->record, "mine")), 0);
  ASSERT_EQ(Txn(BOP_ABORT_TRANSACTION), 0);
  // The update above took hold of the file or record; the peer's success shows that Abort let go
  // of it.
  EXPECT_EQ(ShortPeer(path + " update C1 six"), "0");
}

// Another process's concurrent transaction changed L0003: a third process
// may change every other record of the file at once on a server (on disk
// the file's writes wait for End), and gets 84 for L0003 on Update, Delete
// and a locking read, while a plain read sees L0003 as committed.
TEST_F(Transaction, AConcurrentTransactionHoldsTheRecordsItChangedAndOnAServerOnlyThose) {
  // Both records are inserted before Begin, so they are committed and other processes can find
  // them.
  ASSERT_EQ(f->Insert(Rec("L0002", "two", "L002", 12)), 0);
  ASSERT_EQ(f->Insert(Rec("L0003", "three", "L003", 13)), 0);
  ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION + BOP_CONCURRENT), 0);
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("L0003", 6)), 0);
  ASSERT_EQ(f->Update(WithName(f->record, "mine")), 0);

  // Only these two answers depend on where the file lives. For L0003 itself the status is the
  // record's on disk too, not the file's.
  const std::string others = OnServer() ? "0" : std::to_string(BSTATUS_FILE_IN_USE);
  const std::string held = std::to_string(BSTATUS_RECORD_IN_USE);
  EXPECT_EQ(ShortPeer(path + " update L0002 theirs"), others) << "another record";
  EXPECT_EQ(ShortPeer(path + " insert L0004 mine"), others) << "a new record, a name the transaction gave too";
  EXPECT_EQ(ShortPeer(path + " update L0003 theirs"), held);
  EXPECT_EQ(ShortPeer(path + " delete L0003"), held);
  EXPECT_EQ(ShortPeer(path + " lock L0003"), held);
  EXPECT_EQ(PeerName("L0003"), "three|0") << "a plain read sees the record as committed";
  ASSERT_EQ(Txn(BOP_END_TRANSACTION), 0);

  EXPECT_EQ(PeerName("L0003"), "mine|0");
  EXPECT_EQ(PeerName("L0002"), OnServer() ? "theirs|0" : "two|0");
  // On disk the peer's insert was refused, so there is no second "mine" whose order could be
  // checked.
  if (OnServer()) {
    // Equal names in the order they were given: the transaction's first.
    ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("mine", 10), 1), 0);
    EXPECT_EQ(Tag(), 13);
    ASSERT_EQ(f->Op(BOP_GET_NEXT, 1), 0);
    EXPECT_EQ(Tag(), 9) << "the peer's L0004";
  }
  EXPECT_EQ(ShortPeer(path + " update L0003 after"), "0") << "End let it go";
}

TEST_F(Transaction, CreateInsideGives41AndChangesOutsideTheBoundGive92) {
  const std::string other = dir.File("other.btr");
  // The same Create succeeds after End, so the transaction is what caused the refusal.
  ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
  EXPECT_EQ(CreateFile(other, CompanyLikeSpec()), BSTATUS_TRANSACTION_OPERATION);
  ASSERT_EQ(Txn(BOP_END_TRANSACTION), 0);
  EXPECT_EQ(CreateFile(other, CompanyLikeSpec()), 0);

  // The variable is set only around Begin, so the bound that the fourth insert meets was taken
  // when the transaction began.
  setenv("KORVO_RECMGR_TXN_CHANGES", "3", 1);
  ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION), 0);
  unsetenv("KORVO_RECMGR_TXN_CHANGES");
  ASSERT_EQ(f->Insert(Rec("C6", "a", "F6", 6)), 0);
  ASSERT_EQ(f->Insert(Rec("C7", "b", "F7", 7)), 0);
  ASSERT_EQ(f->Insert(Rec("C8", "c", "F8", 8)), 0);
  EXPECT_EQ(f->Insert(Rec("C9", "d", "F9", 9)), BSTATUS_TRANSACTION_FULL);
  ASSERT_EQ(Txn(BOP_END_TRANSACTION), 0);
  // The refused insert does not undo the transaction: End still commits 6, 7 and 8, and 9 is
  // missing.
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(Transaction, FilesPastTheBoundGive40) {
  std::vector<std::unique_ptr<Btr>> files;
  // With f's own file these make 33, one more than a transaction takes.
  for (int i = 0; i < 32; ++i) {
    const std::string p = dir.File("f" + std::to_string(i) + ".btr");
    ASSERT_EQ(CreateFile(p, CompanyLikeSpec()), 0);
    files.push_back(std::make_unique<Btr>(kRecLen));
    ASSERT_EQ(files.back()->Open(p), 0);
  }
  ASSERT_EQ(Txn(BOP_BEGIN_TRANSACTION + BOP_CONCURRENT), 0);
  ASSERT_EQ(f->Insert(Rec("C6", "a", "F6", 6)), 0);
  // f and files 0 to 30 are the 32 files that fit; the first change to files[31] is the one
  // refused.
  for (int i = 0; i < 31; ++i) ASSERT_EQ(files[i]->Insert(Rec("C1", "a", "F1", 1)), 0) << i;
  EXPECT_EQ(files[31]->Insert(Rec("C1", "a", "F1", 1)), BSTATUS_TRANSACTION_FILES);
  EXPECT_EQ(files[31]->Op(BOP_GET_FIRST), BSTATUS_END_OF_FILE) << "a concurrent transaction's read joins nothing";
  ASSERT_EQ(Txn(BOP_END_TRANSACTION), 0);
  // The refusal cost the other files nothing: the insert into files[30] was committed.
  EXPECT_EQ(files[30]->Op(BOP_GET_FIRST), 0);
  EXPECT_EQ(files[31]->Insert(Rec("C1", "a", "F1", 1)), 0) << "outside the transaction again";
}

}  // namespace
}  // namespace korvo::test
