// The About box, shown for real and closed from inside its own loop.
#include "param_name.h"
#include "window_fixture.h"

#include <Frmabout.h>
#include <korvo/toolkit/bevel_panel.h>
#include <korvo/toolkit/bit_button.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs `act` on the About box once it is shown; `act` must close it.
void WhileAboutIsShown(const std::function<void(TAboutBox *)> &act, TKorvo_Ex *window) {
  bool seen = false;
  QTimer timer;
  // The box runs its own modal loop inside About1Click, so code after that call comes too late to
  // see it; the timer fires within the loop and reaches the box from there.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto *box = qobject_cast<TAboutBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // Stopped before `act` runs, so that events processed inside `act` cannot start it a second
    // time.
    timer.stop();
    seen = true;
    act(box);
  });
  timer.start(5);
  window->About1Click();
  // Without this, a box that never appeared would skip the checks in `act` and the test would
  // still pass.
  EXPECT_TRUE(seen);
}

struct Closing {
  const char *name;
  std::function<void(TAboutBox *)> close;
};

class AboutBoxClose : public WindowTest, public ::testing::WithParamInterface<Closing> {};

TEST_P(AboutBoxClose, EscDoesNotCloseItTheOthersDo) {
  // A QPointer turns null when its object is destroyed, so the boxes can be checked after closing
  // without touching freed memory.
  std::vector<QPointer<TAboutBox>> boxes;
  // The second round shows that closing the box leaves the program able to open it again.
  for (int round = 0; round < 2; ++round) {
    WhileAboutIsShown(
        [&](TAboutBox *box) {
          boxes.emplace_back(box);
          EXPECT_EQ(AboutBox, box);
          EXPECT_TRUE(box->isModal());
          EXPECT_EQ(box->focusWidget(), box->OKButton);
          // Escape is sent to the focused button and to the box itself, since either could have a
          // handler that closes it.
          QTest::keyClick(box->OKButton, Qt::Key_Escape);
          QTest::keyClick(box, Qt::Key_Escape);
          EXPECT_TRUE(box->isVisible()) << "Esc closed it";
          GetParam().close(box);
        },
        w);
    EXPECT_EQ(AboutBox, nullptr);
  }
  // Stops the test here on a wrong count, because the lines below index both entries.
  ASSERT_EQ(boxes.size(), 2u);
  // Each showing had a box of its own, destroyed when it closed.
  EXPECT_TRUE(boxes[0].isNull());
  EXPECT_TRUE(boxes[1].isNull());
  for (QWidget *top : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<TAboutBox *>(top), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AboutBoxClose,
    ::testing::Values(Closing{"OkButton", [](TAboutBox *b) { QTest::mouseClick(b->OKButton, Qt::LeftButton); }},
                      Closing{"Enter", [](TAboutBox *b) { QTest::keyClick(b->OKButton, Qt::Key_Return); }},
                      Closing{"CloseCommand", [](TAboutBox *b) { b->close(); }}),
    ByName());

TEST_F(WindowTest, AboutBoxLayout) {
  WhileAboutIsShown(
      [](TAboutBox *box) {
        EXPECT_EQ(box->objectName(), QStringLiteral("AboutBox"));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("About"));
        EXPECT_EQ(box->size(), QSize(298, 213));
        // Equal minimum and maximum sizes mean the user cannot resize the box.
        EXPECT_EQ(box->minimumSize(), box->maximumSize());
        EXPECT_FALSE(box->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(box->parentWidget(), nullptr);
        EXPECT_EQ(box->Panel1->geometry(), QRect(8, 8, 281, 169));
        // A label may grow to the right when the designed font is missing.
        auto placed = [](const QLabel *label, const QRect &designed) {
          // Position and height must match exactly, only the width may exceed the design: for {96,
          // 16, 86, 20} a width of 90 passes, a left edge of 97 does not.
          const QRect at = label->geometry();
          return at.topLeft() == designed.topLeft() && at.height() == designed.height() &&
                 at.width() >= designed.width();
        };
        EXPECT_TRUE(placed(box->ProductName, {96, 16, 86, 20}));
        EXPECT_EQ(box->ProductName->text(), QStringLiteral("KORVO"));
        EXPECT_TRUE(placed(box->Version, {104, 48, 65, 13}));
        EXPECT_EQ(box->Version->text(), QStringLiteral("Version 4.3"));
        EXPECT_TRUE(placed(box->Copyright, {56, 72, 173, 13}));
        EXPECT_EQ(box->Comments->geometry(), QRect(8, 96, 260, 52));
        EXPECT_TRUE(box->Comments->wordWrap());
        EXPECT_EQ(box->OKButton->geometry(), QRect(111, 181, 77, 27));
        EXPECT_EQ(box->OKButton->glyphMargin(), 2);
        // Ends the modal loop; otherwise About1Click would not return.
        box->accept();
      },
      w);
}

}  // namespace
