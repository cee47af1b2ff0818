// The menu's handlers (opening the company file, the About box, leaving) and
// moving through the file and showing a record. Only the two opening steps of
// Test report failures; every other status is acted on silently.
#include "Korvo_Ex.h"

#include "Frmabout.h"

#include <korvo/btrcall.h>
#include <korvo/company.h>
#include <korvo/toolkit/ansi_text.h>
#include <korvo/toolkit/bevel_panel.h>
#include <korvo/toolkit/bit_button.h>
#include <korvo/toolkit/exe_dir.h>

#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <optional>

using korvo::toolkit::FromAnsi;


void TKorvo_Ex::Test1Click() {
  CompRecord = CompanyRec{};
  SetupCompFile();
  CompFile.FilePath = korvo::toolkit::ExecutableDirectory();

  BtrOperation(CompFile, BOP_SET_DIRECTORY, 0);
  if (CompFile.Status != BSTATUS_SUCCESS) BtrErrorReport(CompFile, CompFile.Status);
  BtrOperation(CompFile, BOP_OPEN, 0);
  if (CompFile.Status != BSTATUS_SUCCESS) BtrErrorReport(CompFile, CompFile.Status);
  // Reads the first record without showing it; the boxes keep their text.
  BtrOperation(CompFile, BOP_GET_FIRST, 0);

  // Even after a failed open the form and the command row appear; OK and
  // Cancel stay if an add or edit was under way.
  UpdateInterface(BitBtn1->isHidden() ? Mode::Browsing : Mode::Both);
  CmdFirst->setFocus();
}

// Every move shows the record it lands on. Past either end of the file
// (atEndOp given) it reads the end record again and shows that.
void TKorvo_Ex::MoveAndShow(int32_t op, std::optional<int32_t> atEndOp) {
  SetCodeWritable(false);
  BtrOperation(CompFile, op, 0);
  if (CompFile.Status == BSTATUS_SUCCESS) {
    DisplayRecord();
  } else if (CompFile.Status == BSTATUS_END_OF_FILE && atEndOp) {
    BtrOperation(CompFile, *atEndOp, 0);
    DisplayRecord();
  }
}

void TKorvo_Ex::CmdFirstClick() { MoveAndShow(BOP_GET_FIRST); }
void TKorvo_Ex::CmdNextClick() { MoveAndShow(BOP_GET_NEXT, BOP_GET_LAST); }
void TKorvo_Ex::cmdPrevClick() { MoveAndShow(BOP_GET_PREVIOUS, BOP_GET_FIRST); }
void TKorvo_Ex::CmdLastClick() { MoveAndShow(BOP_GET_LAST); }

void TKorvo_Ex::DisplayRecord() {
  AddMode = false;
  // View() never gives more than a field holds, whatever its length byte.
  CompCode->setText(FromAnsi(CompRecord.Code.View()));
  CompName->setText(FromAnsi(CompRecord.Name.View()));
  CompAddr->setText(FromAnsi(CompRecord.Addr.View()));
  CompCity->setText(FromAnsi(CompRecord.City.View()));
  CompState->setText(FromAnsi(CompRecord.State.View()));
  CompZip->setText(FromAnsi(CompRecord.Zip.View()));
  CompContact->setText(FromAnsi(CompRecord.Contact.View()));
}

void TKorvo_Ex::About1Click() {
  // Owned by the application rather than by this window.
  auto box = std::make_unique<TAboutBox>();
  AboutBox = box.get();
  box->setWindowModality(Qt::ApplicationModal);
  box->exec();
  AboutBox = nullptr;
}

void TKorvo_Ex::Exit1Click() {
  // Reset releases whatever the program holds, its open file included.
  BtrOperation(CompFile, BOP_RESET, 0);
  close();
}
