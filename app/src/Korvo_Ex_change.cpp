// Adding, editing and deleting records. A change the record manager refuses
// is shown with its status and the window stays in the changing state with
// the boxes as typed, so nothing typed is lost without a word.
#include "Korvo_Ex.h"

#include <korvo/btrcall.h>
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

// Makes the record whose code `codeBox` shows the current one; Status tells
// whether there is such a record.
void PositionOnCode(const QLineEdit *codeBox) {
  CompKey0 = CompanyKey0{};
  CompKey0.Assign(BoxText(codeBox));
  BtrOperation(CompFile, BOP_GET_EQUAL, 0);
}

}  // namespace

void TKorvo_Ex::cmdAddClick() {
  CompRecord = CompanyRec{};
  UpdateInterface(Mode::Changing);
  SetCodeWritable(true);
  DisplayRecord();
  AddMode = true;
}

void TKorvo_Ex::cmdEditClick() {
  UpdateInterface(Mode::Changing);
  DisplayRecord();
}

void TKorvo_Ex::BitBtn1Click() {
  if (AddMode) {
    PositionOnCode(CompCode);
    if (CompFile.Status == BSTATUS_KEY_NOT_FOUND) {
      CompRecord = CompanyRec{};
      SaveRecord();
      BtrOperation(CompFile, BOP_INSERT, 0);
      if (CompFile.Status != BSTATUS_SUCCESS) {
        BtrErrorReport(CompFile, CompFile.Status);
        return;
      }
    } else {
      // The code exists (Get Equal found it) or the file could not be read.
      BtrErrorReport(CompFile, CompFile.Status == BSTATUS_SUCCESS ? BSTATUS_DUPLICATE_KEY
                                                                    : CompFile.Status);
      return;
    }
  } else {
    SaveRecord();
    BtrOperation(CompFile, BOP_UPDATE, 0);
    if (CompFile.Status != BSTATUS_SUCCESS) {
      BtrErrorReport(CompFile, CompFile.Status);
      return;
    }
  }
  UpdateInterface(Mode::Browsing);
}

void TKorvo_Ex::BitBtn2Click() { UpdateInterface(Mode::Browsing); }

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
  // The record manager deletes its current record, which need not be the
  // one shown: Test reads the first record without showing it, "+" shows
  // none. Positioning on the shown code first deletes what the user sees,
  // or nothing when no record has that code.
  PositionOnCode(CompCode);
  if (CompFile.Status == BSTATUS_SUCCESS) BtrOperation(CompFile, BOP_DELETE, 0);
  if (CompFile.Status != BSTATUS_SUCCESS) {
    // The boxes go on showing the record that was to be deleted.
    BtrErrorReport(CompFile, CompFile.Status);
    return;
  }
  BtrOperation(CompFile, BOP_GET_PREVIOUS, 0);
  if (CompFile.Status != BSTATUS_SUCCESS) BtrOperation(CompFile, BOP_GET_FIRST, 0);
  // After deleting the only record this shows whatever CompRecord holds.
  DisplayRecord();
}
