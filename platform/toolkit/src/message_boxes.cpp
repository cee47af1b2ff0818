#include <korvo/toolkit/ansi_text.h>
#include <korvo/toolkit/message_boxes.h>

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QRegularExpression>

namespace korvo::toolkit {
namespace {

ConfirmHook &Hook() {
  static ConfirmHook hook;
  return hook;
}

// A message box sizes itself to its text only; a longer caption would be cut
// in the title bar. An empty row as wide as the caption (plus room for the
// title bar's buttons) keeps it whole.
void WidenForCaption(QMessageBox &box) {
  auto *grid = qobject_cast<QGridLayout *>(box.layout());
  if (!grid) return;
  const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + 120;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

void ShowErrorMessage(const QString &text) {
  QMessageBox box(QMessageBox::Critical, QMessageBox::tr("Error"), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  WidenForCaption(box);
  box.exec();
}

QString ErrorMessageText(const std::string &message) {
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n\r|\r|\n"));
  return FromAnsi(message).replace(lineBreak, QStringLiteral("\n"));
}

void ShowAnsiErrorMessage(const std::string &message) {
  ShowErrorMessage(ErrorMessageText(message));
}

bool ConfirmOkCancel(QWidget *owner, const QString &text, const QString &caption) {
  if (Hook()) return Hook()(owner, text, caption);
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                  owner);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  box.setWindowModality(Qt::ApplicationModal);
  WidenForCaption(box);
  return box.exec() == QMessageBox::Ok;
}

void SetConfirmHook(ConfirmHook hook) { Hook() = std::move(hook); }

}  // namespace korvo::toolkit
