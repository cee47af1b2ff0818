// Records hold single-byte Windows-1252 text; the windows hold Qt text.
// Every byte has exactly one character and back: the five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control
// characters of the same number, so any record survives being shown and
// saved again. Every other character has no byte and is refused, never
// replaced by a look-alike or a question mark.
#ifndef KORVO_TOOLKIT_ANSI_TEXT_H
#define KORVO_TOOLKIT_ANSI_TEXT_H

#include <QString>
#include <QValidator>

#include <optional>
#include <string>
#include <string_view>

class QLineEdit;

namespace korvo::toolkit {

// The byte for `c`, or nothing when Windows-1252 cannot hold it.
std::optional<char> AnsiByte(QChar c);

// The text as Windows-1252 bytes, or nothing when any character has no byte.
std::optional<std::string> ToAnsi(QStringView text);

// The text of Windows-1252 bytes; never fails.
QString FromAnsi(std::string_view bytes);

// `text` without the characters Windows-1252 cannot hold.
QString KeepAnsi(QStringView text);

// Lets into a line edit only what Windows-1252 can hold: characters it
// cannot hold are dropped from what is typed or pasted, the rest goes in.
class AnsiValidator : public QValidator {
  Q_OBJECT
 public:
  using QValidator::QValidator;
  State validate(QString &input, int &pos) const override;
};

// Gives `edit` an AnsiValidator and, when maxChars > 0, a limit of that many
// characters (each Windows-1252 character is one Qt character, so the line
// edit's own limit counts them). maxChars 0 means no limit of our own. What
// the user pastes (keys, context menu, middle button, drop) loses the
// characters Windows-1252 cannot hold before it is cut to the limit; a paste()
// called by the program itself is cut first.
void LimitToAnsi(QLineEdit *edit, int maxChars);

}  // namespace korvo::toolkit

#endif  // KORVO_TOOLKIT_ANSI_TEXT_H
