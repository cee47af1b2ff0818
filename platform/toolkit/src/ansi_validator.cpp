#include <korvo/toolkit/ansi_text.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDropEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

namespace korvo::toolkit {
namespace {

// A line edit with a length limit cuts pasted text to the room left before
// its validator sees it, so characters Windows-1252 cannot hold would take
// room from the ones after them. This drops them from every paste first and
// leaves the cut to the line edit.
class AnsiPaste : public QObject {
 public:
  explicit AnsiPaste(QLineEdit *edit) : QObject(edit), edit_(edit) {
    edit->installEventFilter(this);
  }

  bool eventFilter(QObject *watched, QEvent *event) override {
    // The line edit sends events (a hide) while it is being destroyed, when
    // it is no longer a line edit: only the events of a paste may touch it.
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonRelease:
      case QEvent::ContextMenu:
      case QEvent::Drop:
        break;
      default:
        return false;
    }
    if (watched != edit_ || edit_->isReadOnly()) return false;
    switch (event->type()) {
      case QEvent::KeyPress:
        if (!static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste)) return false;
        Paste(QClipboard::Clipboard);
        return true;
      case QEvent::MouseButtonRelease:
        // The selection pasted with the middle button, where the platform
        // has one.
        if (static_cast<QMouseEvent *>(event)->button() != Qt::MiddleButton ||
            !QGuiApplication::clipboard()->supportsSelection()) {
          return false;
        }
        edit_->deselect();
        Paste(QClipboard::Selection);
        return true;
      case QEvent::ContextMenu:
        return ShowMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
      case QEvent::Drop:
        return Drop(static_cast<QDropEvent *>(event));
      default:
        return false;
    }
  }

 private:
  void Paste(QClipboard::Mode mode) {
    edit_->insert(KeepAnsi(QGuiApplication::clipboard()->text(mode)));
  }

  // The line edit's own menu, its Paste entry going through Paste(). The
  // entry is known by the text Qt gives it, in Qt's own translation.
  bool ShowMenu(const QPoint &at) {
    QMenu *menu = edit_->createStandardContextMenu();
    if (!menu) return false;
    const QString pasteText = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction *action : menu->actions()) {
      if (!action->text().startsWith(pasteText)) continue;
      disconnect(action, nullptr, edit_, nullptr);
      connect(action, &QAction::triggered, this, [this] { Paste(QClipboard::Clipboard); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(at);
    return true;
  }

  // Text dragged in from elsewhere; a move within the box is left to it.
  bool Drop(QDropEvent *event) {
    const QMimeData *data = event->mimeData();
    if (event->source() == edit_ || !data || !data->hasText()) return false;
    edit_->deselect();
    edit_->setCursorPosition(edit_->cursorPositionAt(event->position().toPoint()));
    edit_->insert(KeepAnsi(data->text()));
    event->acceptProposedAction();
    return true;
  }

  QLineEdit *edit_;
};

}  // namespace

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
  if (maxChars > 0) {
    edit->setMaxLength(maxChars);
    new AnsiPaste(edit);
  }
}

}  // namespace korvo::toolkit
