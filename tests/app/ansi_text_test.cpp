/*
 * Checks the conversion between Windows-1252 bytes and Unicode text, and the line edits that
 * accept only what those bytes can hold. The conversion tests cover chosen pairs, then the full
 * byte range, then characters that must be refused. The edit tests put text into a QLineEdit set
 * up by LimitToAnsi, by typing or through the application's clipboard, and compare the resulting
 * text and cursor. A last group repeats one paste by several user routes, which must give the same
 * result.
 */
#include "param_name.h"
#include <korvo/toolkit/ansi_text.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QAction>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "typing.h"

#include <algorithm>
#include <functional>
#include <set>

using korvo::toolkit::AnsiByte;
using korvo::toolkit::FromAnsi;
using korvo::toolkit::KeepAnsi;
using korvo::toolkit::LimitToAnsi;
using korvo::toolkit::ToAnsi;

namespace {

struct Pair {
  uint8_t byte;
  char16_t unicode;
};

class AnsiPairs : public ::testing::TestWithParam<Pair> {};

TEST_P(AnsiPairs, ConvertBothWays) {
  const Pair p = GetParam();
  // Built by count and value so that byte 0x00 gives a string of length one; a C string would end
  // before it.
  const std::string byte(1, static_cast<char>(p.byte));
  EXPECT_EQ(FromAnsi(byte), QString(QChar(p.unicode)));
  EXPECT_EQ(ToAnsi(QString(QChar(p.unicode))), byte);
}

// The bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control
// character of the same number, while 0x80 maps to the euro sign, U+20AC.
INSTANTIATE_TEST_SUITE_P(
    Table, AnsiPairs,
    ::testing::Values(Pair{0x00, 0x0000}, Pair{0x41, u'A'}, Pair{0x7F, 0x007F},
                      Pair{0x80, 0x20AC}, Pair{0x81, 0x0081}, Pair{0x82, 0x201A},
                      Pair{0x83, 0x0192}, Pair{0x85, 0x2026}, Pair{0x8A, 0x0160},
                      Pair{0x8C, 0x0152}, Pair{0x8D, 0x008D}, Pair{0x8E, 0x017D},
                      Pair{0x8F, 0x008F}, Pair{0x90, 0x0090}, Pair{0x91, 0x2018},
                      Pair{0x96, 0x2013}, Pair{0x97, 0x2014}, Pair{0x99, 0x2122},
                      Pair{0x9D, 0x009D}, Pair{0x9E, 0x017E}, Pair{0x9F, 0x0178},
                      Pair{0xA0, 0x00A0}, Pair{0xE9, 0x00E9}, Pair{0xFF, 0x00FF}));

TEST(AnsiText, EveryByteHasItsOwnCharacterAndComesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const QString text = FromAnsi(all);
  ASSERT_EQ(text.size(), 256);
  // A set of 256 shows that no two bytes share a character; otherwise the way back could not be
  // unique.
  EXPECT_EQ(std::set<QChar>(text.begin(), text.end()).size(), 256u);
  EXPECT_EQ(ToAnsi(text), all);
}

TEST(AnsiText, CharactersWithoutAByteAreRefused) {
  // U+0080..U+009F other than the five undefined bytes belong to other
  // characters in Windows-1252 and must not slip in as those bytes.
  for (char16_t u : {char16_t{0x0080}, char16_t{0x0084}, char16_t{0x009F}, char16_t{0x0100},
                     char16_t{0x20AD}, char16_t{0x2603}, char16_t{0xD83D}, char16_t{0xFFFD}}) {
    // Names the failing character in decimal: U+2603 appears as 9731.
    SCOPED_TRACE(static_cast<int>(u));
    EXPECT_FALSE(AnsiByte(QChar(u)).has_value());
  }
  // One character without a byte makes ToAnsi fail for the whole text, while KeepAnsi drops that
  // character and keeps the others.
  EXPECT_FALSE(ToAnsi(QStringLiteral("caf\u00E9 \u2603")).has_value());
  EXPECT_EQ(KeepAnsi(QStringLiteral("caf\u00E9 \u2603\u20AC")), QStringLiteral("caf\u00E9 \u20AC"));
}

struct Typing {
  const char *name;
  // Zero stands for no limit: the table enters several characters under it and expects them kept.
  int limit;
  QString existing;
  QString typed;
  bool paste;
  QString expected;
  int cursor;
};

class AnsiEdit : public ::testing::TestWithParam<Typing> {};

TEST_P(AnsiEdit, RefusesWhatWindows1252CannotHold) {
  const Typing t = GetParam();
  QLineEdit edit;
  LimitToAnsi(&edit, t.limit);
  // setText leaves the cursor at the end, so the typed or pasted text is appended.
  edit.setText(t.existing);
  edit.show();
  if (t.paste) {
    QApplication::clipboard()->setText(t.typed);
    edit.paste();
  } else {
    TypeText(&edit, t.typed);
  }
  EXPECT_EQ(edit.text(), t.expected);
  EXPECT_EQ(edit.cursorPosition(), t.cursor);
}

// The emoji is two UTF-16 units, and neither may remain: "a", emoji, "b" ends as "ab" with the
// cursor at 2. In the last case "ab" leaves room for three under the limit of 5, so "cdefgh" is
// cut to "cde".
INSTANTIATE_TEST_SUITE_P(
    Table, AnsiEdit,
    ::testing::Values(
        Typing{"TypedSnowmanRefused", 0, "", QStringLiteral("ab\u2603c"), false, "abc", 3},
        Typing{"TypedEuroKept", 0, "", QStringLiteral("5\u20AC \u00E9"), false,
               QStringLiteral("5\u20AC \u00E9"), 4},
        Typing{"TypedEmojiRefused", 0, "", QStringLiteral("a\U0001F600b"), false, "ab", 2},
        Typing{"LimitCountsCharacters", 5, "", QStringLiteral("\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC"),
               false, QStringLiteral("\u20AC\u20AC\u20AC\u20AC\u20AC"), 5},
        Typing{"PasteKeepsTheRest", 0, "xy", QStringLiteral("1\u26032"), true, "xy12", 4},
        Typing{"PasteCutAtTheLimit", 5, "ab", QStringLiteral("cdefgh"), true, "abcde", 5}),
    ByName());

// A limited box keeps what Windows-1252 holds of a paste up to its limit,
// whichever way the user pastes: the snowmen must not use up the room.
struct PasteRoute {
  const char *name;
  std::function<void(QLineEdit *)> paste;
};

class LimitedPaste : public ::testing::TestWithParam<PasteRoute> {};

// "ab" leaves room for three. Filtering first turns the clipboard text into "cdef", cut to "cde",
// which gives "abcde". Cutting first would keep snowman, "c", snowman and end as "abc".
TEST_P(LimitedPaste, FiltersBeforeItCuts) {
  QLineEdit edit;
  LimitToAnsi(&edit, 5);
  edit.setText(QStringLiteral("ab"));
  edit.show();
  edit.setFocus();
  QApplication::clipboard()->setText(QStringLiteral("\u2603c\u2603d\u2603e\u2603f"));
  GetParam().paste(&edit);
  EXPECT_EQ(edit.text(), QStringLiteral("abcde"));
  EXPECT_EQ(edit.cursorPosition(), 5);
}

void PasteFromContextMenu(QLineEdit *edit) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(1, 1), edit->mapToGlobal(QPoint(1, 1)));
  QApplication::sendEvent(edit, &event);
  // Relies on sendEvent returning while the menu is still open, so that it can be found as the
  // active popup.
  auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  const QList<QAction *> actions = menu->actions();
  const auto paste = std::find_if(actions.begin(), actions.end(), [](const QAction *a) {
    // The ampersand marks the mnemonic and belongs to the action's text; a shortcut hint may
    // follow the word, so just the start is compared.
    return a->text().startsWith(QStringLiteral("&Paste"));
  });
  // Must stop here if nothing was found, because the next line dereferences the iterator.
  ASSERT_NE(paste, actions.end());
  (*paste)->trigger();
  menu->close();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LimitedPaste,
    ::testing::Values(
        PasteRoute{"CtrlV", [](QLineEdit *e) { QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier); }},
        PasteRoute{"ShiftInsert",
                   [](QLineEdit *e) { QTest::keyClick(e, Qt::Key_Insert, Qt::ShiftModifier); }},
        PasteRoute{"ContextMenu", PasteFromContextMenu}),
    ByName());

}  // namespace
