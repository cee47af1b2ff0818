/*
 * Checks which button a key press clicks in a window watched by DialogKeys. Each test gets a new
 * window whose buttons note their clicks in `pressed`, so a key test sends a key and compares that
 * field. A table varies the receiving widget, the key, its modifiers and the state of the buttons.
 * Separate tests cover the buttons' captions and icons, and a dialog owned by the window.
 */
#include "param_name.h"
#include <korvo/toolkit/bit_button.h>
#include <korvo/toolkit/dialog_keys.h>

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <memory>

using korvo::toolkit::BitButton;
using korvo::toolkit::DialogKeys;

namespace {

// The button clicked last; None means that no click arrived.
enum class Pressed { None, Ok, Cancel, Other };

// A main window with an edit box, a plain push button and the two kinds of
// bitmap button; the edit box is added after the keys are installed, as
// later children must be watched too.
class KeysWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QMainWindow>();
    // The buttons sit one level below the window's direct children, so the keys work on them only
    // if the watching goes down the whole tree.
    auto *client = new QWidget(window.get());
    window->setCentralWidget(client);
    ok = new BitButton(BitButton::Kind::Ok, client);
    cancel = new BitButton(BitButton::Kind::Cancel, client);
    other = new QPushButton(QStringLiteral("Other"), client);
    // Not a leak: DialogKeys makes the window its QObject parent and is deleted with it.
    new DialogKeys(window.get());
    edit = new QLineEdit(client);
    QObject::connect(ok, &QPushButton::clicked, [this] { pressed = Pressed::Ok; });
    QObject::connect(cancel, &QPushButton::clicked, [this] { pressed = Pressed::Cancel; });
    QObject::connect(other, &QPushButton::clicked, [this] { pressed = Pressed::Other; });
    window->show();
  }

  // Owns the widgets below through Qt's parent links, so the raw pointers are valid only as long
  // as it lives.
  std::unique_ptr<QMainWindow> window;
  BitButton *ok = nullptr;
  BitButton *cancel = nullptr;
  QPushButton *other = nullptr;
  QLineEdit *edit = nullptr;
  Pressed pressed = Pressed::None;
};

TEST_F(KeysWindow, ButtonsShowThePlatformsCaptionsAndGlyphs) {
  EXPECT_EQ(ok->text(), QStringLiteral("OK"));
  EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
  // QIcon has no equality operator, so icons are compared by the pixels they render.
  auto image = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
  EXPECT_FALSE(ok->icon().isNull());
  EXPECT_EQ(image(ok->icon()), image(ok->style()->standardIcon(QStyle::SP_DialogOkButton)));
  EXPECT_EQ(image(cancel->icon()),
            image(cancel->style()->standardIcon(QStyle::SP_DialogCancelButton)));
  // If both glyphs looked alike, the two checks above would pass even with the icons swapped.
  EXPECT_NE(image(ok->icon()), image(cancel->icon()));
}

// The values index `receivers` in PressTheRightButton, so both must keep the same order: Cancel is
// 2 and picks receivers[2].
enum class Target { Edit, Ok, Cancel, Other };

struct KeyCase {
  const char *name;
  Target focus;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  bool hideOk, disableOk, hideCancel;
  Pressed expected;
};

class KeysTable : public KeysWindow, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeysTable, PressTheRightButton) {
  const KeyCase c = GetParam();
  ok->setHidden(c.hideOk);
  ok->setDisabled(c.disableOk);
  cancel->setHidden(c.hideCancel);
  QWidget *receivers[] = {edit, ok, cancel, other};
  // The key is sent straight to the chosen widget, so the case does not depend on which one really
  // has the focus.
  QTest::keyClick(receivers[static_cast<int>(c.focus)], c.key, c.modifiers);
  EXPECT_EQ(pressed, c.expected);
}

// Shortens the table; Pressed::None is a scoped enumerator, so the two names do not clash.
constexpr auto None = Qt::NoModifier;

// Enter on a push button clicks that button, elsewhere the usable OK button; Escape goes to Cancel
// even from another button. Shift, Ctrl and Alt block both keys, but the keypad modifier does not,
// or the keypad's Enter would be dead. With the wanted button hidden or disabled nothing is
// clicked.
INSTANTIATE_TEST_SUITE_P(
    Table, KeysTable,
    ::testing::Values(
        KeyCase{"EnterInEditPressesOk", Target::Edit, Qt::Key_Return, None, false, false, false, Pressed::Ok},
        KeyCase{"KeypadEnterPressesOk", Target::Edit, Qt::Key_Enter, Qt::KeypadModifier, false, false, false, Pressed::Ok},
        KeyCase{"ShiftEnterPressesNothing", Target::Edit, Qt::Key_Return, Qt::ShiftModifier, false, false, false, Pressed::None},
        KeyCase{"CtrlEnterPressesNothing", Target::Edit, Qt::Key_Return, Qt::ControlModifier, false, false, false, Pressed::None},
        KeyCase{"AltEnterPressesNothing", Target::Edit, Qt::Key_Return, Qt::AltModifier, false, false, false, Pressed::None},
        KeyCase{"EnterOnOtherButtonPressesIt", Target::Other, Qt::Key_Return, None, false, false, false, Pressed::Other},
        KeyCase{"EnterOnCancelPressesCancel", Target::Cancel, Qt::Key_Return, None, false, false, false, Pressed::Cancel},
        KeyCase{"EnterWithOkHidden", Target::Edit, Qt::Key_Return, None, true, false, false, Pressed::None},
        KeyCase{"EnterWithOkDisabled", Target::Edit, Qt::Key_Return, None, false, true, false, Pressed::None},
        KeyCase{"EscInEditPressesCancel", Target::Edit, Qt::Key_Escape, None, false, false, false, Pressed::Cancel},
        KeyCase{"EscOnOkPressesCancel", Target::Ok, Qt::Key_Escape, None, false, false, false, Pressed::Cancel},
        KeyCase{"EscOnOtherPressesCancel", Target::Other, Qt::Key_Escape, None, false, false, false, Pressed::Cancel},
        KeyCase{"ShiftEscPressesNothing", Target::Edit, Qt::Key_Escape, Qt::ShiftModifier, false, false, false, Pressed::None},
        KeyCase{"EscWithCancelHidden", Target::Edit, Qt::Key_Escape, None, false, false, true, Pressed::None}),
    ByName());

// As a child of the window the dialog is watched too, so its keys do reach the filter. They are
// left alone because the field's window() is the dialog, not the watched window; without that test
// Enter would click the main window's OK.
TEST_F(KeysWindow, KeysInAnOwnedDialogAreLeftToIt) {
  auto *dialog = new QDialog(window.get());
  auto *field = new QLineEdit(dialog);
  dialog->show();
  QTest::keyClick(field, Qt::Key_Return);
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(pressed, Pressed::None);
  delete dialog;
}

}  // namespace
