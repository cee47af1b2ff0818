// korvo sql, the whole command in process: a count over every record
// against korvo export of the same file (CPU time), and a lookup by key 0
// against Open, Get Equal and Close through BTRCALL (wall time, the
// command's own start included: the goal is absolute).
#include <korvo/recmgr_tools.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "btr_block.h"
#include "cli.h"
#include "company_data.h"
#include "description.h"
#include "pairs.h"
#include "stored_description.h"

namespace korvo::bench {
namespace {

// A copy of the cached file with the company description stored in it, as
// korvo create leaves one: the cached files are built without it.
const std::string &DescribedFile(std::size_t n) {
  static std::map<std::size_t, std::string> files;
  auto found = files.find(n);
  if (found != files.end()) return found->second;
  const std::string path = ScratchCopy(n, "sql");
  std::ifstream in(KORVO_COMPANY_JSON);
  std::stringstream json;
  json << in.rdbuf();
  const auto [name, value] = tool::StoredDescription(tool::ParseDescriptionText(json.str()));
  BtrBlock b(path);
  if (const int16_t st = recmgr::SetToolData(b.block, name, value)) Fail("storing the description", st);
  return files.emplace(n, path).first->second;
}

int Korvo(std::vector<std::string> args, std::ostream &out) {
  args.insert(args.begin(), "korvo");
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  std::istringstream in;
  std::ostringstream err;
  const tool::Console console{in, out, err};
  const int code = tool::RunKorvo(static_cast<int>(argv.size()), argv.data(), console);
  if (code != 0) Fail("korvo " + args[1] + ": " + err.str(), static_cast<int16_t>(code));
  return code;
}

void SqlCount(benchmark::State &state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::string &path = DescribedFile(n);
  const std::string expected = "count(*)\r\n" + std::to_string(n) + "\r\n";
  const Side ours = [&] {
    std::ostringstream out;
    const int64_t t0 = CpuNs();
    Korvo({"sql", path, "--csv", "SELECT count(*) FROM records"}, out);
    const int64_t t = CpuNs() - t0;
    if (out.str() != expected) Fail("count(*) gave " + out.str(), 0);
    return t;
  };
  const Side base = [&] {
    std::ostringstream out;
    const int64_t t0 = CpuNs();
    Korvo({"export", path, "/dev/null"}, out);
    return CpuNs() - t0;
  };
  RunWarmPair(state, 1, ours, base);
}

void SqlKeyEqual(benchmark::State &state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::string &path = DescribedFile(n);
  const std::vector<uint64_t> picks = RandomRecords(n);
  std::size_t next = 0;
  const Side ours = [&] {
    uint8_t code[kCodeLen];
    MakeCode(picks[next++ % picks.size()], code);
    const std::string query = "SELECT * FROM records WHERE Code = '" +
                              std::string(reinterpret_cast<const char *>(code + 1), code[0]) + "'";
    std::ostringstream out;
    const int64_t t0 = WallNs();
    Korvo({"sql", path, "--csv", query}, out);
    const int64_t t = WallNs() - t0;
    const std::string shown = out.str();
    if (std::count(shown.begin(), shown.end(), '\n') != 2) Fail("no record for " + query, 0);
    return t;
  };
  const Side base = [&] {
    BtrBlock b;
    const int64_t t0 = WallNs();
    int16_t st = b.TryOpen(path);
    MakeCode(picks[next % picks.size()], b.key);  // Open took the key buffer for the name
    if (st == 0) st = b.Op(BOP_GET_EQUAL);
    b.Close();
    const int64_t t = WallNs() - t0;
    if (st != 0) Fail("Open + Get Equal", st);
    return t;
  };
  RunWarmPair(state, 1, ours, base);
}

}  // namespace

void RegisterSql(const std::vector<int64_t> &sizes) {
  for (const int64_t n : sizes) {
    Register("SqlCount", n, SqlCount);
    Register("SqlKeyEqual", n, SqlKeyEqual);
  }
}

}  // namespace korvo::bench
