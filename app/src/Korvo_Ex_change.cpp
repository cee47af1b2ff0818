// Adding, editing and deleting records. A change the record manager refuses
// is shown with its status and the window stays in the changing state with
// the boxes as typed, so nothing typed is lost without a word.
#include "Korvo_Ex.h"
#include "Operations.h"

#include <korvo/company.h>
#include <korvo/toolkit/ansi_text.h>
#include <korvo/toolkit/bevel_panel.h>
#include <korvo/toolkit/bit_button.h>
#include <korvo/toolkit/message_boxes.h>

#include <QLineEdit>

#include <string>

namespace {

// The box's text as Windows-1252, at most 255 characters. The boxes let in
// only characters Windows-1252 holds; anything else put there by other
// means is left out rather than stored as something else.
std::string BoxText(const QLineEdit *box) {
  std::string text = *korvo::toolkit::ToAnsi(korvo::toolkit::KeepAnsi(box->text()));
  if (text.size() > 255) text.resize(255);
  return text;
}

}  // namespace

void TKorvo_Ex::cmdAddClick() {
  CompRecord = CompanyRec{};
  ShowChangeButtons(true);
  CompCode->setReadOnly(false);
  DisplayRecord();
  AddMode = true;
}

void TKorvo_Ex::cmdEditClick() {
  ShowChangeButtons(true);
  DisplayRecord();
}

void TKorvo_Ex::BitBtn1Click() {
  if (AddMode) {
    CompKey0 = CompanyKey0{};
    CompKey0.Assign(BoxText(CompCode));
    BtrOperation(CompFile, BtrOp::GetEqual, 0);
    if (CompFile.Status == BtrStatus::KeyNotFound) {
      CompRecord = CompanyRec{};
      SaveRecord();
      BtrOperation(CompFile, BtrOp::Insert, 0);
      if (CompFile.Status != BtrStatus::Success) {
        BtrErrorReport(CompFile, CompFile.Status);
        return;
      }
    } else {
      // The code exists (Get Equal found it) or the file could not be read.
      BtrErrorReport(CompFile, CompFile.Status == BtrStatus::Success ? BtrStatus::Duplicates
                                                                    : CompFile.Status);
      return;
    }
  } else {
    SaveRecord();
    BtrOperation(CompFile, BtrOp::Update, 0);
    if (CompFile.Status != BtrStatus::Success) {
      BtrErrorReport(CompFile, CompFile.Status);
      return;
    }
  }
  ShowChangeButtons(false);
}

void TKorvo_Ex::BitBtn2Click() { ShowChangeButtons(false); }

void TKorvo_Ex::SaveRecord() {
  CompRecord = CompanyRec{};
  CompRecord.Code.Assign(BoxText(CompCode));
  CompRecord.Name.Assign(BoxText(CompName));
  CompRecord.Addr.Assign(BoxText(CompAddr));
  CompRecord.City.Assign(BoxText(CompCity));
  CompRecord.State.Assign(BoxText(CompState));
  CompRecord.Zip.Assign(BoxText(CompZip));
  CompRecord.Contact.Assign(BoxText(CompContact));
}

void TKorvo_Ex::CmdDelClick() {
  if (!korvo::toolkit::ConfirmOkCancel(this, tr("Certain to Delete ?"), tr("DELETE Record"))) {
    return;
  }
  BtrOperation(CompFile, BtrOp::Delete, 0);
  if (CompFile.Status != BtrStatus::Success) {
    // The boxes go on showing the record that was to be deleted.
    BtrErrorReport(CompFile, CompFile.Status);
    return;
  }
  BtrOperation(CompFile, BtrOp::GetPrevious, 0);
  if (CompFile.Status != BtrStatus::Success) BtrOperation(CompFile, BtrOp::GetFirst, 0);
  // After deleting the only record this shows whatever CompRecord holds.
  DisplayRecord();
}
