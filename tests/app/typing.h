// Types any text as key presses, one character (code point) per key, the
// way a keyboard or an input method delivers it. QTest::keyClicks takes
// only ASCII.
#ifndef KORVO_TESTS_APP_TYPING_H
#define KORVO_TESTS_APP_TYPING_H

#include <QString>
#include <QTest>
#include <QWidget>

inline void TypeText(QWidget *widget, const QString &text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString one = text.mid(i, n);
    const char16_t u = one[0].toUpper().unicode();
    const Qt::Key key = u < 0x80 ? static_cast<Qt::Key>(u) : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Click, widget, key, one, Qt::NoModifier);
    i += n - 1;
  }
}

#endif  // KORVO_TESTS_APP_TYPING_H
