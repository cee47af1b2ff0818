// The main window's layout. Positions and sizes are in pixels relative to
// the parent, as the window was designed; nothing is laid out automatically.
#include "Korvo_Ex.h"

#include <korvo/toolkit/ansi_text.h>
#include <korvo/toolkit/bevel_panel.h>
#include <korvo/toolkit/bit_button.h>
#include <korvo/toolkit/dialog_keys.h>
#include <korvo/toolkit/legacy_font.h>

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

#include <array>

// DisplayRecord clears this, so cmdAddClick must set it after showing the blank record, not
// before.
bool AddMode = false;

using korvo::toolkit::BevelPanel;
using korvo::toolkit::BitButton;

namespace {

// Gives the button its name and place only; the caller connects its click. The parent owns it.
QPushButton *MakeButton(QWidget *parent, const char *name, const QString &caption,
                        const QRect &geometry) {
  auto *button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  return button;
}

BitButton *MakeBitButton(QWidget *parent, const char *name, BitButton::Kind kind,
                         const QRect &geometry) {
  auto *button = new BitButton(kind, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  return button;
}

}  // namespace

// The order of the steps matters. The central widget must exist before the panels are made on it,
// and all the buttons and boxes before SetTabOrder, SetCodeWritable and UpdateInterface use their
// pointers.
TKorvo_Ex::TKorvo_Ex(QWidget *parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Korvo_Ex"));
  setWindowTitle(tr("Korvo Example"));
  // The bounds the window returns to when it is no longer maximized.
  move(0, 97);
  // main shows the window maximized, so this size is seen only once the user restores it.
  resize(648, 488);
  setFont(korvo::toolkit::LegacyFont(QStringLiteral("System"), -13));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);

  auto *client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(client);

  CreateMenu();
  CreateCommandRow();
  CreateCompanyForm();
  SetTabOrder();
  new korvo::toolkit::DialogKeys(this);

  SetCodeWritable(false);
  UpdateInterface(Mode::Closed);
}

// The three entries are actions placed straight on the menu bar, with no submenus, so choosing one
// runs its handler at once.
void TKorvo_Ex::CreateMenu() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  Test1 = MainMenu1->addAction(tr("&Test"));
  Test1->setObjectName(QStringLiteral("Test1"));
  About1 = MainMenu1->addAction(tr("&About"));
  About1->setObjectName(QStringLiteral("About1"));
  Exit1 = MainMenu1->addAction(tr("&Exit"));
  Exit1->setObjectName(QStringLiteral("Exit1"));
  connect(Test1, &QAction::triggered, this, &TKorvo_Ex::Test1Click);
  connect(About1, &QAction::triggered, this, &TKorvo_Ex::About1Click);
  connect(Exit1, &QAction::triggered, this, &TKorvo_Ex::Exit1Click);
}

// The buttons are children of pnlOptions, so UpdateInterface shows or hides the whole row through
// the panel alone.
void TKorvo_Ex::CreateCommandRow() {
  pnlOptions = new BevelPanel(centralWidget());
  pnlOptions->setObjectName(QStringLiteral("pnlOptions"));
  pnlOptions->setGeometry(161, 368, 376, 52);

  // The four move buttons touch one another, each 40 wide, and end at 129 + 40 = 169. The gap up
  // to 236 sets them apart from the three that change records.
  CmdFirst = MakeButton(pnlOptions, "CmdFirst", tr("|>"), {9, 8, 40, 33});
  CmdNext = MakeButton(pnlOptions, "CmdNext", tr(">"), {49, 8, 40, 33});
  cmdPrev = MakeButton(pnlOptions, "cmdPrev", tr("<"), {89, 8, 40, 33});
  CmdLast = MakeButton(pnlOptions, "CmdLast", tr("<|"), {129, 8, 40, 33});
  CmdDel = MakeButton(pnlOptions, "CmdDel", tr("-"), {320, 8, 40, 33});
  cmdAdd = MakeButton(pnlOptions, "cmdAdd", tr("+"), {280, 8, 40, 33});
  cmdEdit = MakeButton(pnlOptions, "cmdEdit", tr("EDIT"), {236, 8, 45, 33});

  connect(CmdFirst, &QPushButton::clicked, this, &TKorvo_Ex::CmdFirstClick);
  connect(CmdNext, &QPushButton::clicked, this, &TKorvo_Ex::CmdNextClick);
  connect(cmdPrev, &QPushButton::clicked, this, &TKorvo_Ex::cmdPrevClick);
  connect(CmdLast, &QPushButton::clicked, this, &TKorvo_Ex::CmdLastClick);
  connect(CmdDel, &QPushButton::clicked, this, &TKorvo_Ex::CmdDelClick);
  connect(cmdAdd, &QPushButton::clicked, this, &TKorvo_Ex::cmdAddClick);
  connect(cmdEdit, &QPushButton::clicked, this, &TKorvo_Ex::cmdEditClick);
}

void TKorvo_Ex::CreateCompanyForm() {
  Panel1 = new BevelPanel(centralWidget());
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(64, 16, 505, 329);

  GroupBox1 = new QGroupBox(tr("COMPANY INFO"), Panel1);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(8, 8, 481, 273);

  // label and edit are references to the window's own pointer members, so filling a row's entry
  // sets the member itself. This works through a const Row too, since const does not reach what a
  // reference refers to.
  struct Row {
    QLabel *&label;
    const char *labelName;
    QString caption;
    QPoint labelAt;
    QLineEdit *&edit;
    const char *editName;
    QRect editGeometry;
    int maxChars;  // 0: no limit
  };
  const std::array<Row, 7> rows = {{
      {Label1, "Label1", tr("Code"), {163, 23}, CompCode, "CompCode", {208, 24, 65, 24}, 5},
      {Label2, "Label2", tr("Company Name"), {13, 63}, CompName, "CompName", {120, 64, 321, 24}, 25},
      {Label3, "Label3", tr("Address"), {61, 103}, CompAddr, "CompAddr", {120, 104, 321, 24}, 0},
      {Label4, "Label4", tr("City"), {77, 135}, CompCity, "CompCity", {120, 136, 241, 24}, 20},
      {Label5, "Label5", tr("State"), {69, 167}, CompState, "CompState", {120, 168, 33, 24}, 2},
      {Label6, "Label6", tr("Zip Code"), {53, 201}, CompZip, "CompZip", {120, 200, 121, 24}, 10},
      {Label7, "Label7", tr("Contact"), {61, 233}, CompContact, "CompContact", {120, 232, 313, 24}, 25},
  }};
  for (const Row &row : rows) {
    row.label = new QLabel(row.caption, GroupBox1);
    row.label->setObjectName(QString::fromLatin1(row.labelName));
    row.label->move(row.labelAt);
    // Only the label's position is designed; its size follows the caption and the font.
    row.label->adjustSize();

    row.edit = new QLineEdit(GroupBox1);
    row.edit->setObjectName(QString::fromLatin1(row.editName));
    row.edit->setGeometry(row.editGeometry);
    // The address passes 0 and so has no limit of its own here, though BoxText still cuts its text
    // at 255 characters when the record is saved.
    korvo::toolkit::LimitToAnsi(row.edit, row.maxChars);
  }

  // These belong to Panel1, not to the group box, and sit below it: the box ends at 8 + 273 = 281
  // and they start at 292. Hiding Panel1 hides them as well.
  BitBtn1 = MakeBitButton(Panel1, "BitBtn1", BitButton::Kind::Ok, {288, 292, 89, 33});
  BitBtn2 = MakeBitButton(Panel1, "BitBtn2", BitButton::Kind::Cancel, {400, 292, 89, 33});
  connect(BitBtn1, &QPushButton::clicked, this, &TKorvo_Ex::BitBtn1Click);
  connect(BitBtn2, &QPushButton::clicked, this, &TKorvo_Ex::BitBtn2Click);
}

void TKorvo_Ex::SetTabOrder() {
  // The command row first, then the form; within the row "-", "+" and "EDIT"
  // run right to left.
  const std::array<QWidget *, 16> chain = {
      CmdFirst, CmdNext,  cmdPrev,   CmdLast,  CmdDel,    cmdAdd,  cmdEdit,     CompCode,
      CompName, CompAddr, CompCity, CompState, CompZip, CompContact, BitBtn1, BitBtn2,
  };
  // Each call places one widget right after the one before it, so the pairs must be linked from
  // first to last: CmdFirst to CmdNext, then CmdNext to cmdPrev, and so on.
  for (std::size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

// Both sets both flags, while Closed sets neither and hides the form too. Only visibility changes
// here: AddMode, the text in the boxes and whether the code can be typed are left to the callers.
void TKorvo_Ex::UpdateInterface(Mode mode) {
  const bool changing = mode == Mode::Changing || mode == Mode::Both;
  const bool browsing = mode == Mode::Browsing || mode == Mode::Both;
  // Test1Click reads BitBtn1's isHidden() to learn whether an add or edit is under way, so this
  // button must be hidden itself whenever no change is pending, not merely lie in a hidden panel.
  BitBtn1->setVisible(changing);
  BitBtn2->setVisible(changing);
  pnlOptions->setVisible(browsing);
  Panel1->setVisible(mode != Mode::Closed);
}

// The code is typed only for a new record: "+" opens it, and it stays open
// (through Cancel or EDIT) until the next move closes it.
void TKorvo_Ex::SetCodeWritable(bool writable) { CompCode->setReadOnly(!writable); }
