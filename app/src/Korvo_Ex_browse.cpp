// Opening the company file, moving through it, showing a record and leaving.
// Only the two opening steps of Test report failures; every other status is
// acted on silently.
#include "Korvo_Ex.h"
#include "Operations.h"

#include <korvo/company.h>
#include <korvo/toolkit/ansi_text.h>
#include <korvo/toolkit/bevel_panel.h>
#include <korvo/toolkit/exe_dir.h>

#include <QLineEdit>
#include <QPushButton>

using korvo::toolkit::FromAnsi;

void TKorvo_Ex::Test1Click() {
  CompRecord = CompanyRec{};
  SetupCompFile();
  CompFile.FilePath = korvo::toolkit::ExecutableDirectory();

  BtrOperation(CompFile, BtrOp::SetDirectory, 0);
  if (CompFile.Status != BtrStatus::Success) BtrErrorReport(CompFile, CompFile.Status);
  BtrOperation(CompFile, BtrOp::Open, 0);
  if (CompFile.Status != BtrStatus::Success) BtrErrorReport(CompFile, CompFile.Status);
  // Reads the first record without showing it; the boxes keep their text.
  BtrOperation(CompFile, BtrOp::GetFirst, 0);

  // Even after a failed open: the command row and the form appear.
  pnlOptions->show();
  Panel1->show();
  CmdFirst->setFocus();
}

void TKorvo_Ex::CmdFirstClick() {
  CompCode->setReadOnly(true);
  BtrOperation(CompFile, BtrOp::GetFirst, 0);
  if (CompFile.Status == BtrStatus::Success) DisplayRecord();
}

void TKorvo_Ex::CmdNextClick() {
  CompCode->setReadOnly(true);
  BtrOperation(CompFile, BtrOp::GetNext, 0);
  if (CompFile.Status == BtrStatus::Success) {
    DisplayRecord();
  } else if (CompFile.Status == BtrStatus::EndOfFile) {
    // Past the last record: stay on it and show it again.
    BtrOperation(CompFile, BtrOp::GetLast, 0);
    DisplayRecord();
  }
}

void TKorvo_Ex::cmdPrevClick() {
  CompCode->setReadOnly(true);
  BtrOperation(CompFile, BtrOp::GetPrevious, 0);
  if (CompFile.Status == BtrStatus::Success) {
    DisplayRecord();
  } else if (CompFile.Status == BtrStatus::EndOfFile) {
    // Before the first record: stay on it and show it again.
    BtrOperation(CompFile, BtrOp::GetFirst, 0);
    DisplayRecord();
  }
}

void TKorvo_Ex::CmdLastClick() {
  CompCode->setReadOnly(true);
  BtrOperation(CompFile, BtrOp::GetLast, 0);
  if (CompFile.Status == BtrStatus::Success) DisplayRecord();
}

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

void TKorvo_Ex::Exit1Click() {
  // Reset releases whatever the program holds, its open file included.
  BtrOperation(CompFile, BtrOp::Reset, 0);
  close();
}
