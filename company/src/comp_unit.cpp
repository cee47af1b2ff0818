#include <korvo/company.h>

CompanyRec CompRecord;
CompanyKey0 CompKey0;
Korvo_rec CompFile;

void SetupCompFile() {
  // A placeholder directory: the program puts its own directory here before
  // the first call.
  CompFile.FilePath = "c:\\dev\\";
  CompFile.FileName = CompFileName;
  CompFile.RecLen = CompRecLen;
  CompFile.DataBuf = &CompRecord;
  CompFile.CurKey = 0;
  CompFile.MaxKey = CompMaxKey;
  CompFile.KeyBuf[0] = &CompKey0;
}
