// Company files for the window tests, made and read through the wrapper on a
// file record of their own (never CompFile).
#ifndef KORVO_TESTS_APP_COMPANY_FILE_H
#define KORVO_TESTS_APP_COMPANY_FILE_H

#include <korvo/company.h>

#include <ostream>
#include <string>
#include <vector>

struct Company {
  std::string Code, Name, Addr, City, State, Zip, Contact;
  bool operator==(const Company &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Company &c);

Company CompanyOf(const CompanyRec &record);
CompanyRec RecordOf(const Company &company);

// Makes `path` a company file (key 0 on the code, key 1 on the name, as the
// sample file has them) holding `records`. Returns the first failing status.
int32_t CreateCompanyFile(const std::string &path, const std::vector<CompanyRec> &records);
int32_t CreateCompanyFile(const std::string &path, const std::vector<Company> &companies);

// The file's records in code order; the raw records too, for byte checks.
std::vector<CompanyRec> ReadCompanyRecords(const std::string &path);
std::vector<Company> ReadCompanies(const std::string &path);

#endif  // KORVO_TESTS_APP_COMPANY_FILE_H
