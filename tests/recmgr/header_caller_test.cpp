// A caller that knows the record manager through <korvo/btrcall.h> alone:
// it lays out its file specification and reads Stat's answer by the
// header's names, so a field the header misplaces or leaves unnamed shows
// here first. Nothing of the tests' own helpers is used on purpose.
#include <gtest/gtest.h>
#include <korvo/btrcall.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Record: id (integer, 4 bytes) then a name of 12 bytes.
constexpr uint16_t kRecordLength = 16;
constexpr uint16_t kIdLength = 4;
constexpr uint16_t kNameLength = 12;

void Put16(std::vector<uint8_t> &v, std::size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
uint16_t Get16(const std::vector<uint8_t> &v, std::size_t at) { return static_cast<uint16_t>(v[at] | v[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t> &v, std::size_t at) {
  return uint32_t{v[at]} | uint32_t{v[at + 1]} << 8 | uint32_t{v[at + 2]} << 16 | uint32_t{v[at + 3]} << 24;
}

std::vector<uint8_t> Record(uint32_t id, const std::string &name) {
  std::vector<uint8_t> r(kRecordLength, ' ');
  for (std::size_t i = 0; i < kIdLength; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
  std::memcpy(&r[kIdLength], name.data(), std::min<std::size_t>(name.size(), kNameLength));
  return r;
}

TEST(HeaderAlone, CreateInsertReadAndStat) {
  std::string dir = (std::filesystem::temp_directory_path() / "korvo-header-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/people.btr";

  // Key 0: the id, unique. Key 1: the name, with duplicates, case folded.
  std::vector<uint8_t> spec(BSPEC_FILE_SIZE + 2 * BSPEC_SEGMENT_SIZE, 0);
  Put16(spec, BSPEC_RECORD_LENGTH, kRecordLength);
  Put16(spec, BSPEC_PAGE_SIZE, 1024);
  Put16(spec, BSPEC_KEY_COUNT, 2);
  // Two enums hold these offsets: sum them as sizes, not as enumerators.
  const std::size_t id = BSPEC_FILE_SIZE, name = id + std::size_t{BSPEC_SEGMENT_SIZE};
  Put16(spec, id + BSEG_POSITION, 1);
  Put16(spec, id + BSEG_LENGTH, kIdLength);
  Put16(spec, id + BSEG_FLAGS, BKEY_EXTENDED_TYPE);
  spec[id + BSEG_EXTENDED_TYPE] = BTYPE_INTEGER;
  Put16(spec, name + BSEG_POSITION, kIdLength + 1);
  Put16(spec, name + BSEG_LENGTH, kNameLength);
  Put16(spec, name + BSEG_FLAGS, BKEY_EXTENDED_TYPE | BKEY_DUPLICATES | BKEY_CASE_INSENSITIVE);
  spec[name + BSEG_EXTENDED_TYPE] = BTYPE_STRING;

  uint8_t block[KORVO_POS_BLOCK_SIZE] = {};
  char key[KORVO_MAX_KEY_LENGTH] = {};
  std::memcpy(key, path.c_str(), path.size() + 1);
  uint32_t length = static_cast<uint32_t>(spec.size());
  ASSERT_EQ(BTRCALL(BOP_CREATE, nullptr, spec.data(), &length, key, sizeof key, BCREATE_NEW_ONLY), BSTATUS_SUCCESS);
  length = 0;
  ASSERT_EQ(BTRCALL(BOP_OPEN, block, nullptr, &length, key, sizeof key, BOPEN_NORMAL), BSTATUS_SUCCESS);

  for (const auto &[i, n] : std::vector<std::pair<uint32_t, std::string>>{{3, "Baker"}, {1, "adams"}, {2, "BAKER"}}) {
    std::vector<uint8_t> rec = Record(i, n);
    length = kRecordLength;
    ASSERT_EQ(BTRCALL(BOP_INSERT, block, rec.data(), &length, key, sizeof key, 0), BSTATUS_SUCCESS) << i;
  }

  // Key 0 order, each read writing exactly the key's own bytes back.
  std::vector<uint32_t> ids;
  std::vector<uint8_t> rec(kRecordLength);
  length = kRecordLength;
  std::memset(key, 0x5A, sizeof key);
  int16_t st = BTRCALL(BOP_GET_FIRST, block, rec.data(), &length, key, sizeof key, 0);
  for (; st == BSTATUS_SUCCESS; st = BTRCALL(BOP_GET_NEXT, block, rec.data(), &length, key, sizeof key, 0)) {
    EXPECT_EQ(length, kRecordLength);
    EXPECT_EQ(std::memcmp(key, rec.data(), kIdLength), 0);
    EXPECT_EQ(key[kIdLength], 0x5A) << "nothing past the key value";
    ids.push_back(Get32(rec, 0));
    length = kRecordLength;
  }
  EXPECT_EQ(st, BSTATUS_END_OF_FILE);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));

  std::vector<uint8_t> stat(512, 0xCC);
  length = static_cast<uint32_t>(stat.size());
  ASSERT_EQ(BTRCALL(BOP_STAT, block, stat.data(), &length, key, sizeof key, 0), BSTATUS_SUCCESS);
  ASSERT_EQ(length, spec.size());
  EXPECT_EQ(Get16(stat, BSPEC_RECORD_LENGTH), kRecordLength);
  EXPECT_EQ(Get16(stat, BSPEC_KEY_COUNT), 2);
  EXPECT_EQ(Get32(stat, BSPEC_RECORD_COUNT), 3u);
  EXPECT_EQ(Get32(stat, id + BSEG_DISTINCT), 3u);
  EXPECT_EQ(Get32(stat, name + BSEG_DISTINCT), 2u) << "Baker and BAKER fold together";
  EXPECT_EQ(Get16(stat, name + BSEG_FLAGS), Get16(spec, name + BSEG_FLAGS));
  EXPECT_EQ(stat[name + BSEG_EXTENDED_TYPE], BTYPE_STRING);

  length = 0;
  EXPECT_EQ(BTRCALL(BOP_CLOSE, block, nullptr, &length, nullptr, 0, 0), BSTATUS_SUCCESS);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Every code the header names, read from the header itself: a status added
// there without a text, or two statuses sharing one, shows here.
std::map<std::string, int> HeaderStatuses() {
  std::ifstream in(KORVO_BTRCALL_HEADER);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  std::map<std::string, int> codes;
  const std::regex entry(R"((BSTATUS_[A-Z_]+)\s*=\s*(\d+))");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), entry); it != std::sregex_iterator(); ++it)
    codes[(*it)[1]] = std::stoi((*it)[2]);
  return codes;
}

TEST(StatusText, EveryStatusHasItsOwnTextAndOthersAreUnknown) {
  const std::map<std::string, int> codes = HeaderStatuses();
  ASSERT_GT(codes.size(), 40u) << "the header was not read: " << KORVO_BTRCALL_HEADER;
  // The parse agrees with the compiler at both ends and in the middle.
  EXPECT_EQ(codes.at("BSTATUS_SUCCESS"), BSTATUS_SUCCESS);
  EXPECT_EQ(codes.at("BSTATUS_CREATE_IO"), BSTATUS_CREATE_IO);
  EXPECT_EQ(codes.at("BSTATUS_COMMUNICATIONS"), BSTATUS_COMMUNICATIONS);

  const std::string unknown = "Unknown status";
  std::set<int> named;
  std::map<std::string, std::string> byText;
  for (const auto &[symbol, code] : codes) {
    named.insert(code);
    const char *text = korvo_status_text(code);
    ASSERT_NE(text, nullptr) << symbol;
    EXPECT_NE(text, unknown) << symbol;
    EXPECT_FALSE(std::string(text).empty()) << symbol;
    const auto [at, fresh] = byText.emplace(text, symbol);
    EXPECT_TRUE(fresh) << symbol << " and " << at->second << " share \"" << text << "\"";
  }
  std::vector<int> others = {INT32_MIN, -32768, -1, 1000, 32767, INT32_MAX};
  for (int code = 0; code < 256; ++code)
    if (!named.count(code)) others.push_back(code);
  for (int code : others) {
    const char *text = korvo_status_text(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_EQ(text, unknown) << code;
  }
}

}  // namespace
