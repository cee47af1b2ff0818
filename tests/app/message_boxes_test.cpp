// The real message boxes, answered by a timer from inside their own loops.
#include "param_name.h"
#include <korvo/toolkit/message_boxes.h>
#include <korvo/wrapper.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using korvo::toolkit::ConfirmOkCancel;
using korvo::toolkit::ErrorMessageText;

namespace {

// Calls `act` on the modal message box once it is shown; true when it was.
class WhenBoxShown {
 public:
  // Must be made before the call that opens the box, because that call blocks until the box is
  // closed. The timer fires every 5 ms inside the box's own event loop, which is how the box gets
  // answered.
  explicit WhenBoxShown(std::function<void(QMessageBox *)> act) : act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      // Leaves the timer running, so the next tick looks again until a visible box is found.
      if (!box || !box->isVisible()) return;
      // Stopped before the action, so that events handled during the action cannot start it a
      // second time.
      timer_.stop();
      seen_ = true;
      act_(box);
    });
    timer_.start(5);
  }
  bool seen() const { return seen_; }

 private:
  std::function<void(QMessageBox *)> act_;
  QTimer timer_;
  bool seen_ = false;
};

struct Answer {
  const char *name;
  std::function<void(QMessageBox *)> act;
  bool confirmed;
};

class ConfirmBox : public ::testing::TestWithParam<Answer> {};

TEST_P(ConfirmBox, OnlyOkConfirms) {
  QWidget owner;
  owner.show();
  // Values are copied out while the box is open. The two button pointers are only compared with
  // each other afterwards and must not be followed, since the box may be gone by then.
  QMessageBox::StandardButtons buttons;
  QPushButton *defaultButton = nullptr;
  QAbstractButton *okButton = nullptr;
  WhenBoxShown answer([&](QMessageBox *box) {
    EXPECT_EQ(box->text(), QStringLiteral("Certain to Delete ?"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("DELETE Record"));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->parentWidget(), &owner);
    buttons = box->standardButtons();
    defaultButton = box->defaultButton();
    okButton = box->button(QMessageBox::Ok);
    GetParam().act(box);
  });
  const bool confirmed =
      ConfirmOkCancel(&owner, QStringLiteral("Certain to Delete ?"), QStringLiteral("DELETE Record"));
  // The checks inside the lambda run only if a box appeared; without this line a call that showed
  // none could pass the Cancel cases.
  ASSERT_TRUE(answer.seen());
  EXPECT_EQ(buttons, QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(defaultButton, okButton);
  EXPECT_EQ(confirmed, GetParam().confirmed);
}

// Escape and closing the window count as Cancel, and Enter presses the default button, which is
// OK.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfirmBox,
    ::testing::Values(
        Answer{"Esc", [](QMessageBox *b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
        Answer{"Enter", [](QMessageBox *b) { QTest::keyClick(b, Qt::Key_Return); }, true},
        Answer{"CloseCommand", [](QMessageBox *b) { b->close(); }, false},
        Answer{"ClickOk", [](QMessageBox *b) { b->button(QMessageBox::Ok)->click(); }, true},
        Answer{"ClickCancel", [](QMessageBox *b) { b->button(QMessageBox::Cancel)->click(); }, false}),
    ByName());

TEST(ErrorDialog, BtrErrorReportShowsOneErrorBoxWithTheMessage) {
  // Joins the report to the real box; the presenter is taken out again below so that later tests
  // do not open one.
  SetBtrErrorPresenter(&korvo::toolkit::ShowAnsiErrorMessage);
  Korvo_rec file;
  file.FileName = "Company.btr ";
  int shown = 0;
  WhenBoxShown answer([&](QMessageBox *box) {
    ++shown;
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    // The report separates its lines with "\n\r", and the box must show that as a single break.
    EXPECT_EQ(box->text(),
              QStringLiteral("BTRIEVE ERROR \n12 - File Not Found  : FILE - Company.btr "));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // Without this click the modal loop would not end and the test would hang.
    box->button(QMessageBox::Ok)->click();
  });
  BtrErrorReport(file, 12);
  SetBtrErrorPresenter(nullptr);
  EXPECT_EQ(shown, 1);
}

struct Text {
  std::string message;
  QString shown;
};

class ErrorText : public ::testing::TestWithParam<Text> {};

TEST_P(ErrorText, OneLineBreakPerBreakAndWindows1252Characters) {
  EXPECT_EQ(ErrorMessageText(GetParam().message), GetParam().shown);
}

// A pair of unlike break characters counts as one break, in either order. In "a\n\n\rb" the first
// "\n" stands alone and the following "\n\r" is a pair, which gives two breaks. The markup case
// must come through unchanged.
INSTANTIATE_TEST_SUITE_P(Table, ErrorText,
                         ::testing::Values(Text{"a\n\rb", "a\nb"}, Text{"a\r\nb", "a\nb"},
                                           Text{"a\rb\nc", "a\nb\nc"}, Text{"a\n\n\rb", "a\n\nb"},
                                           Text{"Caf\xE9 \x80", QStringLiteral("Caf\u00E9 \u20AC")},
                                           Text{"<b>x</b>", "<b>x</b>"}));

}  // namespace
