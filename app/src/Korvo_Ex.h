// The main window: the menu, the company form, the OK and Cancel buttons of
// an add or edit, and the row of command buttons. Every record-manager
// operation goes through BtrOperation on CompFile with key number 0; records
// travel through CompRecord (and, for an add, CompKey0).
#ifndef KORVO_APP_KORVO_EX_H
#define KORVO_APP_KORVO_EX_H

#include <QMainWindow>

#include <cstdint>
#include <optional>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;

namespace korvo::toolkit {
class BevelPanel;
class BitButton;
}  // namespace korvo::toolkit

// What OK does with the pending change: insert (true) or update (false).
// Set by cmdAddClick, cleared by DisplayRecord; one for the program.
extern bool AddMode;

class TKorvo_Ex : public QMainWindow {
  Q_OBJECT
 public:
  explicit TKorvo_Ex(QWidget *parent = nullptr);

  QMenuBar *MainMenu1;
  QAction *Test1;
  QAction *About1;
  QAction *Exit1;

  korvo::toolkit::BevelPanel *pnlOptions;
  QPushButton *CmdFirst;
  QPushButton *CmdNext;
  QPushButton *cmdPrev;
  QPushButton *CmdLast;
  QPushButton *CmdDel;
  QPushButton *cmdAdd;
  QPushButton *cmdEdit;

  korvo::toolkit::BevelPanel *Panel1;
  QGroupBox *GroupBox1;
  QLabel *Label1;
  QLabel *Label2;
  QLabel *Label3;
  QLabel *Label4;
  QLabel *Label5;
  QLabel *Label6;
  QLabel *Label7;
  QLineEdit *CompCode;
  QLineEdit *CompName;
  QLineEdit *CompAddr;
  QLineEdit *CompCity;
  QLineEdit *CompState;
  QLineEdit *CompZip;
  QLineEdit *CompContact;
  korvo::toolkit::BitButton *BitBtn1;
  korvo::toolkit::BitButton *BitBtn2;

 public slots:
  // Opening, browsing and leaving.
  void Test1Click();
  void CmdFirstClick();
  void CmdNextClick();
  void cmdPrevClick();
  void CmdLastClick();
  void Exit1Click();
  void DisplayRecord();

  // Adding, editing and deleting.
  void cmdAddClick();
  void cmdEditClick();
  void BitBtn1Click();
  void BitBtn2Click();
  void CmdDelClick();
  void SaveRecord();

  // The About box.
  void About1Click();

 private:
  // What the window shows: nothing but the menu before Test; the form with
  // the command row while browsing, or with OK and Cancel while changing;
  // both rows when Test is chosen while changing.
  enum class Mode { Closed, Browsing, Changing, Both };

  void CreateMenu();
  void CreateCommandRow();
  void CreateCompanyForm();
  void SetTabOrder();
  void UpdateInterface(Mode mode);
  void SetCodeWritable(bool writable);
  void MoveAndShow(int32_t op, std::optional<int32_t> atEndOp = std::nullopt);
};

#endif  // KORVO_APP_KORVO_EX_H
