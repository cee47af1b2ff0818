// Adding, editing and deleting through the window.
#include "param_name.h"
#include "sample_companies.h"
#include "window_fixture.h"

#include <korvo/toolkit/bevel_panel.h>
#include <korvo/toolkit/bit_button.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

const Company Delta{"D04", "Delta Pumps", "4 Quay Side", "Bristol", "RI", "02809", "Dan Lee"};

// Builds the text the window is expected to report for a status. Message(5, "Duplicates Error")
// gives "BTRIEVE ERROR \n\r5 - Duplicates Error  : FILE - Company.btr ", with the line break in
// that unusual order and a space at the end; the tests compare it exactly.
std::string Message(int status, const char *text) {
  return "BTRIEVE ERROR \n\r" + std::to_string(status) + " - " + text + "  : FILE - Company.btr ";
}

TEST_F(WindowTest, AddThenEnterInsertsTheTypedRecord) {
  MakeFile({Acme, Bolt});
  Choose(w->Test1);
  Click(w->CmdFirst);
  Click(w->cmdAdd);
  EXPECT_TRUE(Changing());
  EXPECT_EQ(Shown(), Company{});
  TypeCompany(Delta);
  // Return in the last box must work as a press of OK does, so no button is clicked here.
  QTest::keyClick(w->CompContact, Qt::Key_Return);
  EXPECT_TRUE(Browsing());
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(FileCompanies(), (std::vector<Company>{Acme, Bolt, Delta}));
}

TEST_F(WindowTest, AddingAnExistingCodeReportsDuplicatesAndKeepsWhatWasTyped) {
  MakeFile({Acme, Bolt});
  Choose(w->Test1);
  Click(w->cmdAdd);
  // Only the code clashes; the other fields are Delta's, so a stored or redisplayed Bolt would be
  // noticed.
  Company typed = Delta;
  typed.Code = Bolt.Code;
  TypeCompany(typed);
  Click(w->BitBtn1);
  EXPECT_EQ(Messages(), std::vector<std::string>{Message(5, "Duplicates Error")});
  EXPECT_TRUE(Changing());
  EXPECT_EQ(Shown(), typed);
  // Add mode has to survive the refusal, or the second OK would update a record instead of
  // inserting one.
  EXPECT_TRUE(AddMode);
  EXPECT_EQ(FileCompanies(), (std::vector<Company>{Acme, Bolt}));

  // Corrected, the same OK adds it.
  Type(w->CompCode, QString::fromLatin1(Delta.Code.c_str()));
  Click(w->BitBtn1);
  EXPECT_TRUE(Browsing());
  EXPECT_EQ(FileCompanies(), (std::vector<Company>{Acme, Bolt, Delta}));
}

TEST_F(WindowTest, EditThenOkUpdatesTheCurrentRecord) {
  MakeFile({Acme, Bolt});
  Choose(w->Test1);
  Click(w->CmdLast);
  Click(w->cmdEdit);
  EXPECT_TRUE(Changing());
  // The code is the key the record is found by, and an ordinary edit keeps it locked. Compare the
  // add, cancel, edit sequence further down, where it stays writable.
  EXPECT_TRUE(w->CompCode->isReadOnly());
  Type(w->CompName, QStringLiteral("Bolt"));
  Type(w->CompCity, QStringLiteral("Dover"));
  Click(w->BitBtn1);
  EXPECT_TRUE(Browsing());
  Company changed = Bolt;
  changed.Name = "Bolt";
  changed.City = "Dover";
  EXPECT_EQ(FileCompanies(), (std::vector<Company>{Acme, changed}));

  // What is written is zero after each field's characters and in the filler.
  const std::vector<CompanyRec> raw = ReadCompanyRecords(FilePath());
  ASSERT_EQ(raw.size(), 2u);
  const CompanyRec &r = raw[1];
  // The new name and city are shorter than the old ones: "Bolt" takes 4 of 25 places where "Bolt &
  // Nut" took 10, and "Dover" takes 5 of 20. Characters left over from the old values would show
  // up in these ranges.
  EXPECT_TRUE(std::all_of(r.Name.Chars + 4, r.Name.Chars + 25, [](char c) { return c == 0; }));
  EXPECT_TRUE(std::all_of(r.City.Chars + 5, r.City.Chars + 20, [](char c) { return c == 0; }));
  EXPECT_EQ(r.Filler, 0);
}

TEST_F(WindowTest, EditDiscardsWhatWasTypedSinceTheLastDisplay) {
  MakeFile({Acme});
  Choose(w->Test1);
  Click(w->CmdFirst);
  // The boxes accept typing while browsing, but this text never reaches the record buffer. Edit
  // fills the boxes from that buffer again, so the scribble is gone.
  Type(w->CompName, QStringLiteral("scribble"));
  Click(w->cmdEdit);
  EXPECT_EQ(Shown(), Acme);
}

TEST_F(WindowTest, AddCancelEditLeavesTheCodeWritableAndOkUpdates) {
  MakeFile({Acme, Bolt});
  Choose(w->Test1);
  Click(w->CmdFirst);
  Click(w->cmdAdd);
  Type(w->CompName, QStringLiteral("typed"));
  Click(w->BitBtn2);
  EXPECT_TRUE(Browsing());
  EXPECT_EQ(Shown().Name, "typed");  // Cancel leaves the boxes as they are

  Click(w->cmdEdit);
  // With add mode off, the OK below goes to an update and not to an insert, although the boxes
  // start out empty.
  EXPECT_FALSE(AddMode);
  EXPECT_FALSE(w->CompCode->isReadOnly());
  EXPECT_EQ(Shown(), Company{});  // "+" emptied the record buffer
  // Neither "+" nor Cancel moved the record manager's position, so it still stands on Acme, which
  // First had read. The update therefore replaces Acme, code included, and leaves two records, not
  // three.
  TypeCompany(Delta);
  Click(w->BitBtn1);
  EXPECT_TRUE(Messages().empty());
  // The current record (Acme) became Delta.
  EXPECT_EQ(FileCompanies(), (std::vector<Company>{Bolt, Delta}));
}

TEST_F(WindowTest, AddThenTestShowsBothRowsAndOkStillInserts) {
  MakeFile({Acme});
  Choose(w->Test1);
  Click(w->cmdAdd);
  TypeCompany(Delta);
  Choose(w->Test1);
  // Test brings back the navigation row without ending the change, so row and OK/Cancel are
  // visible together. Browsing() and Changing() would both be false in this state, hence the
  // separate checks.
  EXPECT_TRUE(w->pnlOptions->isVisible());
  EXPECT_TRUE(w->BitBtn1->isVisible());
  EXPECT_TRUE(w->BitBtn2->isVisible());
  EXPECT_TRUE(AddMode);
  EXPECT_EQ(Shown(), Delta);
  Click(w->BitBtn1);
  EXPECT_TRUE(Browsing());
  EXPECT_EQ(FileCompanies(), (std::vector<Company>{Acme, Delta}));
}

TEST_F(WindowTest, RefusedChangesAreReportedAndTheWindowStaysChanging) {
  Choose(w->Test1);  // no file: the open fails with 12
  // Drops the message of the failed open, so that the comparisons below see only what OK reports.
  Messages().clear();

  Click(w->cmdEdit);
  Type(w->CompName, QStringLiteral("typed"));
  Click(w->BitBtn1);  // Update on a file that is not open
  EXPECT_EQ(Messages(), std::vector<std::string>{Message(3, "No Open")});
  EXPECT_TRUE(Changing());
  EXPECT_EQ(Shown().Name, "typed");

  // Cancel is needed to get the row with "+" back, since a refused OK leaves it hidden.
  Click(w->BitBtn2);
  Messages().clear();
  Click(w->cmdAdd);
  TypeCompany(Delta);
  Click(w->BitBtn1);  // the look-up before the insert fails the same way
  EXPECT_EQ(Messages(), std::vector<std::string>{Message(3, "No Open")});
  EXPECT_TRUE(Changing());
  EXPECT_EQ(Shown(), Delta);
}

TEST_F(WindowTest, RefusedDeleteIsReportedAndTheBoxesStay) {
  Choose(w->Test1);
  Messages().clear();
  // The boxes are filled by hand because no record could be read; the text serves as a mark that a
  // refused delete does not clear or refill them.
  Type(w->CompName, QStringLiteral("kept"));
  Click(w->CmdDel);
  EXPECT_EQ(Messages(), std::vector<std::string>{Message(3, "No Open")});
  EXPECT_EQ(Shown().Name, "kept");
}

// One deletion: walk to a record, answer the question, then compare the file and the boxes. An
// empty `shown` means the boxes are not checked, as when the last remaining record goes.
struct Deletion {
  const char *name;
  std::vector<Company> file;
  int forward;  // Next presses after |>
  bool answer;
  std::vector<Company> left;
  std::optional<Company> shown;
};

class Deleting : public WindowTest, public ::testing::WithParamInterface<Deletion> {};

TEST_P(Deleting, AsksThenDeletesAndShowsANeighbour) {
  const Deletion d = GetParam();
  MakeFile(d.file);
  Choose(w->Test1);
  Click(w->CmdFirst);
  for (int i = 0; i < d.forward; ++i) Click(w->CmdNext);
  // Must be set before the click, because the hook is asked for its answer while the click is
  // still being handled.
  confirmAnswer = d.answer;
  Click(w->CmdDel);
  ASSERT_EQ(confirmations.size(), 1u);
  EXPECT_EQ(confirmations[0].text, QStringLiteral("Certain to Delete ?"));
  EXPECT_EQ(confirmations[0].caption, QStringLiteral("DELETE Record"));
  EXPECT_EQ(FileCompanies(), d.left);
  if (d.shown) {
    EXPECT_EQ(Shown(), *d.shown);
  }
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(Browsing());
}

// After a deletion the previous record is shown, or the new first one if there is none before it.
// One Next from Acme reaches Bolt; deleting Bolt shows Acme. Deleting Acme itself shows Bolt.
INSTANTIATE_TEST_SUITE_P(
    Table, Deleting,
    ::testing::Values(
        Deletion{"FirstShowsTheNewFirst", {Acme, Bolt, Crane}, 0, true, {Bolt, Crane}, Bolt},
        Deletion{"MiddleShowsThePrevious", {Acme, Bolt, Crane}, 1, true, {Acme, Crane}, Acme},
        Deletion{"LastShowsThePrevious", {Acme, Bolt, Crane}, 2, true, {Acme, Bolt}, Bolt},
        Deletion{"OnlyLeavesAnEmptyFile", {Acme}, 0, true, {}, std::nullopt},
        Deletion{"CancelKeepsIt", {Acme, Bolt, Crane}, 1, false, {Acme, Bolt, Crane}, Bolt}),
    ByName());

// Test reads the first record without showing it, and "+" shows none: the
// record manager's current record is then not the one the boxes show.
enum class Step { Test, Last, Add };

struct UnseenCurrent {
  const char *name;
  std::vector<Step> steps;  // after the first Test
  std::vector<Company> left;
  std::vector<std::string> messages;
};

class DeletingAfterTest : public WindowTest,
                          public ::testing::WithParamInterface<UnseenCurrent> {};

TEST_P(DeletingAfterTest, DeletesOnlyTheRecordTheBoxesShow) {
  const UnseenCurrent u = GetParam();
  MakeFile({Acme, Bolt, Crane});
  Choose(w->Test1);
  for (Step step : u.steps) {
    switch (step) {
      case Step::Test: Choose(w->Test1); break;
      case Step::Last: Click(w->CmdLast); break;
      case Step::Add: Click(w->cmdAdd); break;
    }
  }
  // Taken before the delete, so that a refused one can be checked to leave the boxes unchanged.
  const Company shown = Shown();
  Click(w->CmdDel);
  ASSERT_EQ(confirmations.size(), 1u);
  EXPECT_EQ(FileCompanies(), u.left);
  EXPECT_EQ(Messages(), u.messages);
  if (u.messages.empty()) {
    EXPECT_EQ(Shown(), Bolt);  // the neighbour before the deleted last record
  } else {
    EXPECT_EQ(Shown(), shown);
  }
}

// In the first case Last shows Crane and Test then moves the current record to Acme; Crane must
// still be the one deleted, leaving Bolt shown. In the second "+" has emptied the boxes, so
// although Test made Acme current the delete ends with 4 and removes nothing. Test is also what
// makes the delete button visible again after "+".
INSTANTIATE_TEST_SUITE_P(
    Table, DeletingAfterTest,
    ::testing::Values(
        UnseenCurrent{"LastShownThenTestDeletesTheLast", {Step::Last, Step::Test},
                      {Acme, Bolt}, {}},
        UnseenCurrent{"AddThenTestDeletesNothing", {Step::Last, Step::Add, Step::Test},
                      {Acme, Bolt, Crane}, {Message(4, "Key Not Found")}}),
    ByName());

// The two lengths differ only for the address: its box takes all 30 characters, and the cut to 25
// happens when the record is stored.
struct Limit {
  std::size_t box;  // index into Boxes()
  std::size_t heldInBox;
  std::size_t stored;
};

class Limits : public WindowTest, public ::testing::WithParamInterface<Limit> {};

TEST_P(Limits, ThirtyTypedCharactersAreCutToTheField) {
  const Limit l = GetParam();
  MakeFile({});
  Choose(w->Test1);
  Click(w->cmdAdd);
  // Fills every box first, so that only the box under test differs from a valid company.
  TypeCompany(Delta);
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz1234";
  QLineEdit *box = Boxes()[l.box];
  Type(box, QString::fromLatin1(thirty.c_str()));
  EXPECT_EQ(box->text().size(), static_cast<qsizetype>(l.heldInBox));
  Click(w->BitBtn1);
  const std::vector<CompanyRec> raw = ReadCompanyRecords(FilePath());
  ASSERT_EQ(raw.size(), 1u);
  // Same order as Boxes(), because one index picks both the box and the stored field.
  const std::array<std::string_view, 7> fields = {raw[0].Code.View(), raw[0].Name.View(),
                                                  raw[0].Addr.View(), raw[0].City.View(),
                                                  raw[0].State.View(), raw[0].Zip.View(),
                                                  raw[0].Contact.View()};
  EXPECT_EQ(fields[l.box], thirty.substr(0, l.stored));
}

INSTANTIATE_TEST_SUITE_P(Table, Limits,
                         ::testing::Values(Limit{0, 5, 5}, Limit{1, 25, 25}, Limit{2, 30, 25},
                                           Limit{3, 20, 20}, Limit{4, 2, 2}, Limit{5, 10, 10},
                                           Limit{6, 25, 25}));

TEST_F(WindowTest, TextIsStoredAsWindows1252AndUnholdableCharactersAreRefused) {
  MakeFile({});
  Choose(w->Test1);
  Click(w->cmdAdd);
  TypeCompany(Delta);
  // The snowman has no Windows-1252 code, so it is dropped while typing, whereas the euro sign is
  // kept and stored as the byte 0x80.
  Type(w->CompName, QStringLiteral("Caf\u00E9 \u2603\u20AC5"));
  EXPECT_EQ(w->CompName->text(), QStringLiteral("Caf\u00E9 \u20AC5"));
  Click(w->BitBtn1);
  const std::vector<CompanyRec> raw = ReadCompanyRecords(FilePath());
  ASSERT_EQ(raw.size(), 1u);
  // The literal is split so that the 5 is not read as part of the hex escape.
  EXPECT_EQ(raw[0].Name.View(), "Caf\xE9 \x80" "5");

  // Reads the record back, so the conversion from bytes to text is checked as well.
  Click(w->CmdFirst);
  EXPECT_EQ(w->CompName->text(), QStringLiteral("Caf\u00E9 \u20AC5"));
}

}  // namespace
