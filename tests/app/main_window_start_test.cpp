// Start-up, the layout, Test and Exit.
#include "param_name.h"
#include "sample_companies.h"
#include "window_fixture.h"

#include <korvo/btrcall.h>
#include <korvo/toolkit/bevel_panel.h>
#include <korvo/toolkit/bit_button.h>
#include <korvo/toolkit/exe_dir.h>

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

namespace {

// Written out in full, so the wording and the odd "\n\r" are pinned independently of any helper.
const std::string MissingFileMessage = "BTRIEVE ERROR \n\r12 - File Not Found  : FILE - Company.btr ";

TEST_F(WindowTest, StartShowsOnlyTheMenuAndCallsNothing) {
  EXPECT_EQ(w->objectName(), QStringLiteral("Korvo_Ex"));
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Korvo Example"));
  EXPECT_TRUE(w->isMaximized());
  EXPECT_FALSE(w->pnlOptions->isVisible());
  EXPECT_FALSE(w->Panel1->isVisible());

  const QList<QAction *> items = w->MainMenu1->actions();
  ASSERT_EQ(items.size(), 3);
  const char *captions[] = {"&Test", "&About", "&Exit"};
  const char *names[] = {"Test1", "About1", "Exit1"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i]->text(), QString::fromLatin1(captions[i]));
    EXPECT_EQ(items[i]->objectName(), QString::fromLatin1(names[i]));
    // No item has a submenu: choosing one triggers it directly.
    EXPECT_EQ(items[i]->menu(), nullptr);
  }
  EXPECT_EQ(w->MainMenu1->objectName(), QStringLiteral("MainMenu1"));
  // SetUp empties the call list just before it makes the window, so an entry here would come from
  // building or showing the window.
  EXPECT_TRUE(Btrcalls().empty());
}

// One control's expected place. The geometry is relative to the named parent, so moving a panel
// does not change the rows of the controls inside it.
struct Placed {
  const char *name;
  const char *parent;
  QRect geometry;  // a label's size follows its caption: only its place counts
  const char *caption;
};

class Layout : public WindowTest, public ::testing::WithParamInterface<Placed> {};

TEST_P(Layout, ControlsSitWhereDesigned) {
  const Placed p = GetParam();
  // Looks the control up by object name, so renaming a control in the window makes its row fail
  // here.
  auto *control = w->findChild<QWidget *>(QString::fromLatin1(p.name));
  ASSERT_NE(control, nullptr) << p.name;
  EXPECT_EQ(control->parentWidget()->objectName(), QString::fromLatin1(p.parent));
  // Labels are handled first and leave early; their rows carry a size of 0 by 0, which the full
  // geometry comparison below would reject.
  if (auto *label = qobject_cast<QLabel *>(control)) {
    EXPECT_EQ(label->pos(), p.geometry.topLeft());
    EXPECT_EQ(label->text(), QString::fromLatin1(p.caption));
    return;
  }
  EXPECT_EQ(control->geometry(), p.geometry);
  if (auto *button = qobject_cast<QPushButton *>(control)) {
    EXPECT_EQ(button->text(), QString::fromLatin1(p.caption));
  } else if (auto *box = qobject_cast<QGroupBox *>(control)) {
    EXPECT_EQ(box->title(), QString::fromLatin1(p.caption));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Layout,
    ::testing::Values(
        Placed{"pnlOptions", "ClientArea", {161, 368, 376, 52}, ""},
        Placed{"CmdFirst", "pnlOptions", {9, 8, 40, 33}, "|>"},
        Placed{"CmdNext", "pnlOptions", {49, 8, 40, 33}, ">"},
        Placed{"cmdPrev", "pnlOptions", {89, 8, 40, 33}, "<"},
        Placed{"CmdLast", "pnlOptions", {129, 8, 40, 33}, "<|"},
        Placed{"CmdDel", "pnlOptions", {320, 8, 40, 33}, "-"},
        Placed{"cmdAdd", "pnlOptions", {280, 8, 40, 33}, "+"},
        Placed{"cmdEdit", "pnlOptions", {236, 8, 45, 33}, "EDIT"},
        Placed{"Panel1", "ClientArea", {64, 16, 505, 329}, ""},
        Placed{"GroupBox1", "Panel1", {8, 8, 481, 273}, "COMPANY INFO"},
        Placed{"BitBtn1", "Panel1", {288, 292, 89, 33}, "OK"},
        Placed{"BitBtn2", "Panel1", {400, 292, 89, 33}, "Cancel"},
        Placed{"Label1", "GroupBox1", {163, 23, 0, 0}, "Code"},
        Placed{"Label2", "GroupBox1", {13, 63, 0, 0}, "Company Name"},
        Placed{"Label3", "GroupBox1", {61, 103, 0, 0}, "Address"},
        Placed{"Label4", "GroupBox1", {77, 135, 0, 0}, "City"},
        Placed{"Label5", "GroupBox1", {69, 167, 0, 0}, "State"},
        Placed{"Label6", "GroupBox1", {53, 201, 0, 0}, "Zip Code"},
        Placed{"Label7", "GroupBox1", {61, 233, 0, 0}, "Contact"},
        Placed{"CompCode", "GroupBox1", {208, 24, 65, 24}, ""},
        Placed{"CompName", "GroupBox1", {120, 64, 321, 24}, ""},
        Placed{"CompAddr", "GroupBox1", {120, 104, 321, 24}, ""},
        Placed{"CompCity", "GroupBox1", {120, 136, 241, 24}, ""},
        Placed{"CompState", "GroupBox1", {120, 168, 33, 24}, ""},
        Placed{"CompZip", "GroupBox1", {120, 200, 121, 24}, ""},
        Placed{"CompContact", "GroupBox1", {120, 232, 313, 24}, ""}),
    ByName());

TEST_F(WindowTest, BoxesHaveTheirLimitsAndOnlyTheCodeIsReadOnly) {
  // In the order of Boxes(), which puts the code first; that is why index 0 is the read-only one.
  const int limits[] = {5, 25, 32767, 20, 2, 10, 25};  // 32767: Qt's own, no limit of ours
  const std::array<QLineEdit *, 7> boxes = Boxes();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(boxes[i]->objectName().toStdString());
    EXPECT_EQ(boxes[i]->maxLength(), limits[i]);
    EXPECT_EQ(boxes[i]->isReadOnly(), i == 0);
  }
}

TEST_F(WindowTest, TabOrderRunsThroughRowThenForm) {
  const std::vector<QString> expected = {
      "CmdFirst", "CmdNext",  "cmdPrev",  "CmdLast",   "CmdDel",  "cmdAdd",      "cmdEdit", "CompCode",
      "CompName", "CompAddr", "CompCity", "CompState", "CompZip", "CompContact", "BitBtn1", "BitBtn2"};
  std::vector<QString> order;
  QWidget *at = w->CmdFirst;
  // The focus chain is a ring that also holds widgets outside the list, which are skipped. The
  // walk ends on coming back to CmdFirst, or once more names are collected than expected, so a
  // listed control met repeatedly cannot keep it going.
  do {
    if (std::find(expected.begin(), expected.end(), at->objectName()) != expected.end()) {
      order.push_back(at->objectName());
    }
    at = at->nextInFocusChain();
  } while (at != w->CmdFirst && order.size() <= expected.size());
  EXPECT_EQ(order, expected);
}

TEST_F(WindowTest, TestWithTheFileMissingReportsOnceAndShowsThePanels) {
  Choose(w->Test1);
  EXPECT_EQ(Messages(), std::vector<std::string>{MissingFileMessage});
  EXPECT_TRUE(Browsing());
  EXPECT_TRUE(w->Panel1->isVisible());
  // The focus must land on the first button of the row, so the keyboard can be used at once.
  EXPECT_EQ(w->focusWidget(), w->CmdFirst);

  // Every read fails silently: nothing is shown, nothing reported.
  Type(w->CompName, QStringLiteral("kept"));
  for (QPushButton *b : {w->CmdFirst, w->CmdNext, w->cmdPrev, w->CmdLast}) Click(b);
  EXPECT_EQ(Shown(), (Company{"", "kept", "", "", "", "", ""}));
  // The count is still one: the failed open is the only thing reported, and four failed reads add
  // nothing.
  EXPECT_EQ(Messages().size(), 1u);
}

// Opening an empty file is no error, unlike a missing one. First and Last find no record, so they
// must leave the boxes alone; the typed "kept" would disappear if they displayed an empty record.
TEST_F(WindowTest, TestWithAnEmptyFileSaysNothingAndFirstLastShowNothing) {
  MakeFile({});
  Choose(w->Test1);
  EXPECT_TRUE(Messages().empty());
  Type(w->CompName, QStringLiteral("kept"));
  Click(w->CmdFirst);
  Click(w->CmdLast);
  EXPECT_EQ(Shown().Name, "kept");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(WindowTest, TestReadsTheFirstRecordWithoutShowingItAndCanBeRepeated) {
  // Bolt is stored first, but Acme has the lower code, so finding Acme in the record buffer shows
  // that Test reads by key.
  MakeFile({Bolt, Acme});
  Choose(w->Test1);
  // The record is in the buffer while the boxes are still empty: reading and showing are separate
  // steps.
  EXPECT_EQ(Shown(), Company{});
  EXPECT_EQ(CompanyOf(CompRecord), Acme);
  // The path holds only the folder, without the file name.
  EXPECT_EQ(CompFile.FilePath, folder.path().toStdString());

  // A second Test on a file that is already open must neither report anything nor stop navigation
  // from working.
  Choose(w->Test1);
  EXPECT_TRUE(Messages().empty());
  Click(w->CmdLast);
  EXPECT_EQ(Shown(), Bolt);
}

TEST_F(WindowTest, TestOpensTheSampleFileBuiltBesideTheProgram) {
  const std::string sample = std::string(KORVO_SAMPLE_DIR) + "/Company.btr";
  // The sample is built separately, so its absence skips the test and is not a failure.
  if (!QFile::exists(QString::fromStdString(sample))) GTEST_SKIP() << "no sample at " << sample;
  // Replaces the temporary folder that SetUp put in place; TearDown clears the override either
  // way.
  korvo::toolkit::SetExecutableDirectoryOverride(KORVO_SAMPLE_DIR);
  Choose(w->Test1);
  EXPECT_TRUE(Messages().empty());
  Click(w->CmdFirst);
  const Company first = Shown();
  EXPECT_FALSE(first.Code.empty());
  EXPECT_FALSE(first.Name.empty());
  Click(w->CmdLast);
  // Strictly less, so the sample needs at least two records with different codes.
  EXPECT_LT(first.Code, Shown().Code);
}

TEST_F(WindowTest, ExitSendsResetAndCloses) {
  MakeFile({Acme});
  Choose(w->Test1);
  // Forgets the calls made by Test, so the list below holds only what Exit sends.
  ClearBtrcalls();
  Choose(w->Exit1);
  EXPECT_EQ(Btrcalls(), std::vector<uint16_t>{BOP_RESET});
  EXPECT_FALSE(w->isVisible());
  // Asks the record manager directly: after the reset the handle is no longer open, so a read
  // gives BSTATUS_NO_OPEN.
  BtrOperation(CompFile, BOP_GET_FIRST, 0);
  EXPECT_EQ(CompFile.Status, BSTATUS_NO_OPEN);
}

// The reset does not depend on a file having been opened.
TEST_F(WindowTest, ExitBeforeTestStillSendsReset) {
  Choose(w->Exit1);
  EXPECT_EQ(Btrcalls(), std::vector<uint16_t>{BOP_RESET});
  EXPECT_FALSE(w->isVisible());
}

// Closing the window by itself makes no call at all; only the Exit item sends the reset. Moving
// the reset into the close handling would break this test.
TEST_F(WindowTest, TheCloseCommandSendsNoReset) {
  MakeFile({Acme});
  Choose(w->Test1);
  ClearBtrcalls();
  w->close();
  EXPECT_TRUE(Btrcalls().empty());
}

}  // namespace
