#include <korvo/toolkit/ansi_text.h>

#include <QLineEdit>

namespace korvo::toolkit {

QValidator::State AnsiValidator::validate(QString &input, int &pos) const {
  // Dropping rather than answering Invalid keeps the holdable part of a
  // paste; the cursor moves back by what was dropped before it.
  QString kept;
  kept.reserve(input.size());
  int newPos = pos;
  for (qsizetype i = 0; i < input.size(); ++i) {
    if (AnsiByte(input[i])) {
      kept.append(input[i]);
    } else if (i < pos) {
      --newPos;
    }
  }
  input = kept;
  pos = newPos;
  return Acceptable;
}

void LimitToAnsi(QLineEdit *edit, int maxChars) {
  edit->setValidator(new AnsiValidator(edit));
  if (maxChars > 0) edit->setMaxLength(maxChars);
}

}  // namespace korvo::toolkit
