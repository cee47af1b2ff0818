// The description the utility builds the company file from must agree with
// the record layout the program reads.
#include <korvo/company.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <fstream>
#include <string>

namespace {

// Compares the JSON description named by KORVO_COMPANY_DESCRIPTION with sizeof and offsetof of
// CompanyRec, so a change to only one of them fails here. Each test loads the description afresh
// and shares nothing with the others. A file that cannot be opened is reported by its path before
// the parser throws on it.
nlohmann::json LoadDescription() {
  std::ifstream in(KORVO_COMPANY_DESCRIPTION);
  EXPECT_TRUE(in) << "cannot read " << KORVO_COMPANY_DESCRIPTION;
  return nlohmann::json::parse(in);
}

struct FieldLayout {
  const char *name;
  std::size_t offset;
  std::size_t size;
};

// The member's own name becomes the string, so a field in the description has to be spelled as in
// CompanyRec. The size is that of the whole member, its length byte included.
#define KORVO_FIELD(f) {#f, offsetof(CompanyRec, f), sizeof(CompanyRec::f)}
const FieldLayout kFields[] = {
    KORVO_FIELD(Code), KORVO_FIELD(Name),  KORVO_FIELD(Addr),   KORVO_FIELD(City),
    KORVO_FIELD(State), KORVO_FIELD(Zip), KORVO_FIELD(Contact),
};
#undef KORVO_FIELD

TEST(CompanyDescription, RecordLengthIsTheRecordsSize) {
  const auto d = LoadDescription();
  EXPECT_EQ(d.at("record_length").get<std::size_t>(), sizeof(CompanyRec));
  const auto page = d.at("page_size").get<int>();
  EXPECT_TRUE(page == 512 || page == 1024) << page;
}

TEST(CompanyDescription, FieldsMatchTheRecordLayout) {
  const auto fields = LoadDescription().at("fields");
  // Has to stop the test on a mismatch: the loop runs to fields.size() and would index past
  // kFields if the description had more. Fields are paired by position, so their order counts too.
  ASSERT_EQ(fields.size(), std::size(kFields));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(kFields[i].name);
    EXPECT_EQ(fields[i].at("name").get<std::string>(), kFields[i].name);
    EXPECT_EQ(fields[i].at("offset").get<std::size_t>(), kFields[i].offset);
    EXPECT_EQ(fields[i].at("size").get<std::size_t>(), kFields[i].size);
    EXPECT_EQ(fields[i].at("type").get<std::string>(), "lstring");
  }
}

TEST(CompanyDescription, KeyZeroIsTheUniqueCodeAndKeyOneTheName) {
  const auto keys = LoadDescription().at("keys");
  // CompMaxKey is the highest key number and not a count, so keys 0 and 1 make 2.
  ASSERT_EQ(keys.size(), static_cast<std::size_t>(CompMaxKey + 1));

  const auto &code = keys[0];
  EXPECT_FALSE(code.at("duplicates").get<bool>());
  EXPECT_TRUE(code.at("modifiable").get<bool>());
  ASSERT_EQ(code.at("segments").size(), 1u);
  const auto &code_seg = code.at("segments")[0];
  EXPECT_EQ(code_seg.at("offset").get<std::size_t>(), offsetof(CompanyRec, Code));
  EXPECT_EQ(code_seg.at("length").get<std::size_t>(), sizeof(CompanyKey0));
  EXPECT_EQ(code_seg.at("type").get<std::string>(), "lstring");
  // A description that leaves the flag out counts as case-sensitive: that passes here for the
  // code, but fails the same lookup for the name below.
  EXPECT_FALSE(code_seg.value("case_insensitive", false));

  const auto &name = keys[1];
  EXPECT_TRUE(name.at("duplicates").get<bool>());
  EXPECT_TRUE(name.at("modifiable").get<bool>());
  ASSERT_EQ(name.at("segments").size(), 1u);
  const auto &name_seg = name.at("segments")[0];
  EXPECT_EQ(name_seg.at("offset").get<std::size_t>(), offsetof(CompanyRec, Name));
  EXPECT_EQ(name_seg.at("length").get<std::size_t>(), sizeof(CompanyRec::Name));
  EXPECT_EQ(name_seg.at("type").get<std::string>(), "lstring");
  EXPECT_TRUE(name_seg.value("case_insensitive", false));
}

}  // namespace
