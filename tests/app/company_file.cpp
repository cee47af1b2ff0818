/*
 * Creates and reads company files for tests, and converts between records and plain strings. Each
 * file operation goes through an OwnFile, whose control block points at its own record and key
 * buffers; results arrive there and in the block's Status. The functions taking or returning
 * Company convert and leave the file work to the record versions.
 */
#include "company_file.h"

#include <korvo/btrcall.h>

#include <algorithm>
#include <cstring>

#include "file_layout_writer.h"

namespace {

// The control block keeps the addresses of `record` and `key`, so the object must stay where it
// was built: a copy would still point at the original's buffers.
struct OwnFile {
  CompanyRec record{};
  CompanyKey0 key{};
  Korvo_rec file{};

  explicit OwnFile(const std::string &path) {
    file.FileName = path;
    file.FilePath = path;
    file.RecLen = CompRecLen;
    file.MaxKey = CompMaxKey;
    file.DataBuf = &record;
    file.KeyBuf[0] = &key;
  }
  // Runs on each return path, after the status to be returned has been read, so closing cannot
  // change it.
  ~OwnFile() { BtrOperation(file, BOP_CLOSE, 0); }
};

}  // namespace

std::ostream &operator<<(std::ostream &out, const Company &c) {
  return out << '{' << c.Code << '|' << c.Name << '|' << c.Addr << '|' << c.City << '|'
             << c.State << '|' << c.Zip << '|' << c.Contact << '}';
}

Company CompanyOf(const CompanyRec &r) {
  return {std::string(r.Code.View()), std::string(r.Name.View()),  std::string(r.Addr.View()),
          std::string(r.City.View()), std::string(r.State.View()), std::string(r.Zip.View()),
          std::string(r.Contact.View())};
}

CompanyRec RecordOf(const Company &c) {
  CompanyRec r{};
  r.Code.Assign(c.Code);
  r.Name.Assign(c.Name);
  r.Addr.Assign(c.Addr);
  r.City.Assign(c.City);
  r.State.Assign(c.State);
  r.Zip.Assign(c.Zip);
  r.Contact.Assign(c.Contact);
  return r;
}

int32_t CreateCompanyFile(const std::string &path, const std::vector<CompanyRec> &records) {
  OwnFile own(path);
  // Positions count from 1: the code fills bytes 1 to 6 and the name 7 to 32, each starting with
  // its length byte. Key 0 lacks the duplicates flag, so a repeated code makes the insert fail.
  const std::vector<uint8_t> spec = korvo::test::BuildSpec(
      CompRecLen, {{{1, 6, BKEY_MODIFIABLE, BTYPE_LSTRING}},
                   {{7, 26, BKEY_DUPLICATES | BKEY_MODIFIABLE | BKEY_CASE_INSENSITIVE, BTYPE_LSTRING}}});
  std::copy(spec.begin(), spec.end(), own.file.SpecBuf);
  BtrOperation(own.file, BOP_CREATE, BCREATE_REPLACE);
  if (own.file.Status != 0) return own.file.Status;
  BtrOperation(own.file, BOP_OPEN, BOPEN_NORMAL);
  if (own.file.Status != 0) return own.file.Status;
  for (const CompanyRec &record : records) {
    // The insert takes its data from this buffer, to which DataBuf points.
    own.record = record;
    BtrOperation(own.file, BOP_INSERT, 0);
    if (own.file.Status != 0) return own.file.Status;
  }
  return 0;
}

int32_t CreateCompanyFile(const std::string &path, const std::vector<Company> &companies) {
  std::vector<CompanyRec> records;
  for (const Company &c : companies) records.push_back(RecordOf(c));
  return CreateCompanyFile(path, records);
}

std::vector<CompanyRec> ReadCompanyRecords(const std::string &path) {
  OwnFile own(path);
  std::vector<CompanyRec> records;
  BtrOperation(own.file, BOP_OPEN, BOPEN_NORMAL);
  // A file that cannot be opened gives an empty list, as an empty file does.
  if (own.file.Status != 0) return records;
  // Any nonzero status ends the loop, the end of the file included.
  for (BtrOperation(own.file, BOP_GET_FIRST, 0); own.file.Status == 0;
       BtrOperation(own.file, BOP_GET_NEXT, 0)) {
    records.push_back(own.record);
  }
  return records;
}

std::vector<Company> ReadCompanies(const std::string &path) {
  std::vector<Company> companies;
  for (const CompanyRec &r : ReadCompanyRecords(path)) companies.push_back(CompanyOf(r));
  return companies;
}
