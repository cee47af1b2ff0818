// The utility's readers of outside text, through its own command line:
// CSV for `korvo import` into a file of the company layout, of every field
// type or of null fields, null keys and a collating sequence (whose export
// must read back to the same CSV), or one of variable-length records (its last column text or hexadecimal bytes), and JSON
// descriptions for `korvo create`. The first input byte picks which. Every
// run ends with an exit code, never a crash; an import is all or nothing;
// a description that was accepted makes a sound file and gives itself back
// when written out and read again.
#include <korvo/btrcall.h>
#include <korvo/recmgr_tools.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "description.h"
#include "file_layout_writer.h"

namespace {

namespace fs = std::filesystem;

std::string g_dir;

void Fail(const char *what, long detail) {
  std::fprintf(stderr, "import_fuzz: %s (%ld)\n", what, detail);
  std::abort();
}

int Korvo(std::vector<std::string> args, const std::string &input = {}) {
  args.insert(args.begin(), "korvo");
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  std::istringstream in(input);
  std::ostringstream out, err;
  const korvo::tool::Console console{in, out, err};
  return korvo::tool::RunKorvo(static_cast<int>(argv.size()), argv.data(), console);
}

uint32_t RecordCount(const std::string &path) {
  uint8_t block[KORVO_POS_BLOCK_SIZE] = {};
  std::string name = path;
  uint32_t len = 0;
  if (BTRCALL(BOP_OPEN, block, nullptr, &len, name.data(), static_cast<uint8_t>(name.size() + 1), -2) != 0)
    Fail("cannot open the file imported into", 0);
  std::vector<uint8_t> stat(4096);
  len = static_cast<uint32_t>(stat.size());
  uint8_t key[255] = {};
  if (BTRCALL(BOP_STAT, block, stat.data(), &len, key, 255, 0) != 0) Fail("stat", 0);
  BTRCALL(BOP_CLOSE, block, nullptr, &len, nullptr, 0, 0);
  return korvo::test::SpecRecordCount(stat.data());
}

void Sound(const std::string &path) {
  std::vector<std::string> problems;
  if (const int16_t st = korvo::recmgr::CheckFile(path, &problems)) {
    for (const std::string &p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    Fail("the file fails the check", st);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string tmpl = (fs::temp_directory_path() / "korvo-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) Fail("mkdtemp", 0);
  g_dir = tmpl;
  // Byte 0's next bits pick the variable part's kind.
  for (const char *kind : {"text", "bytes"}) {
    std::ofstream(g_dir + "/variable-" + kind + ".json", std::ios::binary | std::ios::trunc)
        << R"({"record_length": 16, "keys": [{"segments": [{"offset": 0, "length": 6, "type": "lstring"}]}],
              "fields": [{"name": "Code", "offset": 0, "size": 6, "type": "lstring"},
                         {"name": "Qty", "offset": 6, "size": 4, "type": "integer"}],
              "variable": {"name": "Notes", "type": ")"
        << kind << R"("}})";
  }
  // Byte 0's bit 16 picks null fields and keys, and a collating sequence.
  std::ofstream(g_dir + "/nulls.json", std::ios::binary | std::ios::trunc)
      << R"({"record_length": 20, "keys": [
              {"segments": [{"offset": 0, "length": 4, "type": "unsigned"}]},
              {"duplicates": true, "null": "all", "segments": [
                  {"offset": 4, "length": 8, "type": "string", "collating": true, "null": 32}]},
              {"null": "any", "segments": [{"offset": 12, "length": 4, "type": "integer", "null": 255},
                                           {"offset": 16, "length": 4, "type": "date", "null": 255}]}],
            "fields": [{"name": "Id", "offset": 0, "size": 4, "type": "unsigned"},
                       {"name": "Name", "offset": 4, "size": 8, "type": "string", "null": 32},
                       {"name": "Score", "offset": 12, "size": 4, "type": "integer", "null": 255},
                       {"name": "Day", "offset": 16, "size": 4, "type": "date", "null": 255}],
            "collating": "case_blind"})";
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  const std::string file = g_dir + "/company.btr";
  if ((data[0] & 1) == 0) {
    // CSV into a fresh file of the company layout, or of variable-length records.
    const bool nulls = (data[0] & 16) != 0;
    const bool typed = nulls || (data[0] & 8) != 0;
    const std::string layout = nulls                ? g_dir + "/nulls.json"
                               : typed              ? std::string(KORVO_EVERY_TYPE_JSON)
                               : (data[0] & 2) == 0 ? std::string(KORVO_COMPANY_JSON)
                               : (data[0] & 4) == 0 ? g_dir + "/variable-text.json"
                                                    : g_dir + "/variable-bytes.json";
    if (Korvo({"create", "--replace", file, layout}) != 0) Fail("create", 0);
    const int rc = Korvo({"import", file, "-"}, text);
    if (rc != 0 && rc != 1) Fail("import exit code", rc);
    Sound(file);
    if (rc != 0 && RecordCount(file) != 0) Fail("a failed import left records behind", RecordCount(file));
    if (rc == 0 && typed) {
      // What export writes, import takes back to the same bytes: the same CSV again.
      const std::string first = g_dir + "/first.csv", second = g_dir + "/second.csv", again = g_dir + "/again.btr";
      if (Korvo({"export", file, first}) != 0) Fail("export of a file just imported", 0);
      if (Korvo({"create", "--replace", again, layout}) != 0 || Korvo({"import", again, first}) != 0)
        Fail("import of what export wrote", 0);
      if (Korvo({"export", again, second}) != 0) Fail("export of the copy", 0);
      std::stringstream a, b;
      a << std::ifstream(first, std::ios::binary).rdbuf();
      b << std::ifstream(second, std::ios::binary).rdbuf();
      if (a.str() != b.str()) Fail("an exported file read back otherwise", 0);
    }
    return 0;
  }
  // A description.
  const std::string desc = g_dir + "/desc.json";
  std::ofstream(desc, std::ios::binary | std::ios::trunc) << text;
  const int rc = Korvo({"create", "--replace", file, desc});
  if (rc != 0 && rc != 1) Fail("create exit code", rc);
  if (rc == 0) {
    Sound(file);
    if (Korvo({"describe", file}) != 0) Fail("describe of a file just made", 0);
    const korvo::tool::Description d = korvo::tool::ParseDescriptionText(text);
    if (korvo::tool::ParseDescriptionText(korvo::tool::DescriptionToJson(d).dump()) != d)
      Fail("a description written out reads back otherwise", 0);
  }
  return 0;
}
