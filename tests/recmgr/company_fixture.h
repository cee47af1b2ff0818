// A small file of the company shape: key 0 a unique, modifiable code
// (lstring 6 at offset 0), key 1 a case-insensitive name with duplicates
// (lstring 10 at offset 6), key 2 a unique code that may not change
// (zstring 4 at offset 16). Record length 32; the last byte is a tag.
#ifndef KORVO_TESTS_RECMGR_COMPANY_FIXTURE_H
#define KORVO_TESTS_RECMGR_COMPANY_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support.h"
#include "values.h"

namespace korvo::test {

inline constexpr std::size_t kRecLen = 32;

inline Bytes Rec(const std::string &code, const std::string &name, const std::string &fixed, uint8_t tag) {
  Bytes r(kRecLen, 0);
  const Bytes c = LStr(code, 6), n = LStr(name, 10), f = Chars(fixed, 4);
  std::copy(c.begin(), c.end(), r.begin());
  std::copy(n.begin(), n.end(), r.begin() + 6);
  std::copy(f.begin(), f.end(), r.begin() + 16);
  r[kRecLen - 1] = tag;
  return r;
}

inline std::vector<uint8_t> CompanyLikeSpec() {
  return BuildSpec(kRecLen, {{{1, 6, BKEY_MODIFIABLE, BTYPE_LSTRING}},
                             {{7, 10, BKEY_DUPLICATES | BKEY_MODIFIABLE | BKEY_CASE_INSENSITIVE, BTYPE_LSTRING}},
                             {{17, 4, 0, BTYPE_ZSTRING}}});
}

class CompanyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("company.btr");
    ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
    f = std::make_unique<Btr>(kRecLen);
    ASSERT_EQ(f->Open(path), 0);
    // Tags 1..5; names with duplicates in key 1, inserted out of order.
    ASSERT_EQ(f->Insert(Rec("C1", "smith", "F1", 1)), 0);
    ASSERT_EQ(f->Insert(Rec("C2", "Jones", "F2", 2)), 0);
    ASSERT_EQ(f->Insert(Rec("C3", "SMITH", "F3", 3)), 0);
    ASSERT_EQ(f->Insert(Rec("C4", "adams", "F4", 4)), 0);
    ASSERT_EQ(f->Insert(Rec("C5", "Smith", "F5", 5)), 0);
  }
  int Tag() const { return f->record.back(); }
  // Reads along `key` from `start` with `step` until a status other than
  // BSTATUS_SUCCESS.
  std::vector<int> Walk(uint16_t start, uint16_t step, int8_t key) {
    std::vector<int> tags;
    for (int16_t st = f->Op(start, key); st == 0; st = f->Op(step, key)) tags.push_back(Tag());
    return tags;
  }

  TempDir dir;
  std::string path;
  std::unique_ptr<Btr> f;
};

// The company file, for tests that move the process's directory: each
// ends back in the working directory, every block closed.
class CompanyFileAndDirectory : public CompanyFile {
 protected:
  void TearDown() override {
    f.reset();
    BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0);
    SetDirectory(std::filesystem::current_path().string());
  }
};

}  // namespace korvo::test

#endif  // KORVO_TESTS_RECMGR_COMPANY_FIXTURE_H
