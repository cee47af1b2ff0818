// Enter and Esc for a window that is not a dialog (a main window gets neither
// from Qt):
// - Enter (Return or the keypad's Enter) without Shift, Ctrl or Alt presses
//   the push button that has the focus; with the focus elsewhere it presses
//   the window's first visible, enabled BitButton of the OK kind.
// - Esc without Shift, Ctrl or Alt presses the window's first visible,
//   enabled BitButton of the Cancel kind, wherever the focus is.
// A key that finds no such button goes on as usual. Keys typed into other
// windows (dialogs owned by this one included) are left alone.
#ifndef KORVO_TOOLKIT_DIALOG_KEYS_H
#define KORVO_TOOLKIT_DIALOG_KEYS_H

#include <korvo/toolkit/bit_button.h>

#include <QObject>

class QKeyEvent;
class QPushButton;
class QWidget;

namespace korvo::toolkit {

class DialogKeys : public QObject {
  Q_OBJECT
 public:
  // Watches `window` and every widget placed in it, now or later. The
  // object is a child of `window` and lives as long as it does.
  explicit DialogKeys(QWidget *window);

  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void Watch(QObject *object);
  bool HandleKey(QWidget *receiver, const QKeyEvent &key);
  BitButton *FirstUsable(BitButton::Kind kind) const;

  QWidget *window_;
};

}  // namespace korvo::toolkit

#endif  // KORVO_TOOLKIT_DIALOG_KEYS_H
