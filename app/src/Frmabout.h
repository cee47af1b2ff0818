// The About box: names the wrapper and its version. Made each time it is
// asked for and destroyed when it closes.
#ifndef KORVO_APP_FRMABOUT_H
#define KORVO_APP_FRMABOUT_H

#include <QDialog>

class QKeyEvent;
class QLabel;

namespace korvo::toolkit {
class BevelPanel;
class BitButton;
}  // namespace korvo::toolkit

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget *parent = nullptr);

  korvo::toolkit::BevelPanel *Panel1;
  QLabel *ProductName;
  QLabel *Version;
  QLabel *Copyright;
  QLabel *Comments;
  korvo::toolkit::BitButton *OKButton;

 protected:
  // It has no Cancel button, so Esc does nothing.
  void keyPressEvent(QKeyEvent *event) override;
};

// The About box while it is shown, otherwise null.
extern TAboutBox *AboutBox;

#endif  // KORVO_APP_FRMABOUT_H
