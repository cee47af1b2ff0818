#include <korvo/toolkit/dialog_keys.h>

#include <QChildEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace korvo::toolkit {

DialogKeys::DialogKeys(QWidget *window) : QObject(window), window_(window) { Watch(window); }

void DialogKeys::Watch(QObject *object) {
  // A key press goes to the focus widget first; only a filter on that widget
  // sees it before the widget itself acts on it.
  object->installEventFilter(this);
  for (QObject *child : object->children()) Watch(child);
}

bool DialogKeys::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::ChildAdded) {
    QObject *child = static_cast<QChildEvent *>(event)->child();
    if (child != this) Watch(child);
    return false;
  }
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  return HandleKey(static_cast<QWidget *>(watched), *static_cast<QKeyEvent *>(event));
}

bool DialogKeys::HandleKey(QWidget *receiver, const QKeyEvent &key) {
  if (receiver->window() != window_) return false;
  if (key.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) return false;

  QPushButton *target = nullptr;
  if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) {
    // A key that a child ignored reaches its parents too; only the first
    // receiver can be the focused push button.
    auto *focused = qobject_cast<QPushButton *>(receiver);
    target = focused ? focused : FirstUsable(BitButton::Kind::Ok);
  } else if (key.key() == Qt::Key_Escape) {
    target = FirstUsable(BitButton::Kind::Cancel);
  }
  if (!target || !target->isVisible() || !target->isEnabled()) return false;
  target->click();
  return true;
}

BitButton *DialogKeys::FirstUsable(BitButton::Kind kind) const {
  for (BitButton *button : window_->findChildren<BitButton *>()) {
    if (button->kind() == kind && button->window() == window_ &&
        button->isVisible() && button->isEnabled()) {
      return button;
    }
  }
  return nullptr;
}

}  // namespace korvo::toolkit
