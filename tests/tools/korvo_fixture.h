// Runs the utility's commands in process, in a directory of their own.
#ifndef KORVO_TESTS_TOOLS_KORVO_FIXTURE_H
#define KORVO_TESTS_TOOLS_KORVO_FIXTURE_H

#include "cli.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::tool {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// The company layout: a unique code and a case-insensitive name with
// duplicates, and seven text fields.
inline constexpr const char *kCompanyJson = R"({
  "record_length": 120, "page_size": 512,
  "keys": [
    {"duplicates": false, "modifiable": true,
     "segments": [{"offset": 0, "length": 6, "type": "lstring"}]},
    {"duplicates": true, "modifiable": true,
     "segments": [{"offset": 6, "length": 26, "type": "lstring", "case_insensitive": true}]}],
  "fields": [
    {"name": "Code", "offset": 0, "size": 6, "type": "lstring"},
    {"name": "Name", "offset": 6, "size": 26, "type": "lstring"},
    {"name": "Addr", "offset": 32, "size": 26, "type": "lstring"},
    {"name": "City", "offset": 58, "size": 21, "type": "lstring"},
    {"name": "State", "offset": 79, "size": 3, "type": "lstring"},
    {"name": "Zip", "offset": 82, "size": 11, "type": "lstring"},
    {"name": "Contact", "offset": 93, "size": 26, "type": "lstring"}]})";

inline constexpr const char *kCompanyHeader = "Code,Name,Addr,City,State,Zip,Contact\r\n";

class KorvoTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::path(testing::TempDir()) / "korvo-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string &name) const { return (dir_ / name).string(); }

  // `name` on the server of KORVO_TEST_PG, under a prefix of this test's
  // own; empty when no server is given.
  std::string ServerPath(const std::string &name) const {
    const char *uri = std::getenv("KORVO_TEST_PG");
    if (uri == nullptr) return {};
    const std::string u = uri;
    const std::size_t q = u.find('?');
    return u.substr(0, q) + "/" + dir_.filename().string() + "-" + std::to_string(::getpid()) + "/" + name +
           (q == std::string::npos ? "" : u.substr(q));
  }

  std::string Write(const std::string &name, const std::string &text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }

  static std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  Outcome Run(std::vector<std::string> args, const std::string &input = {}) const {
    args.insert(args.begin(), "korvo");
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const Console console{in, out, err, false};
    Outcome o;
    o.code = RunKorvo(static_cast<int>(argv.size()), argv.data(), console);
    o.out = out.str();
    o.err = err.str();
    return o;
  }

  // Creates `name` from the JSON text and fails the test if that fails.
  std::string Create(const std::string &name, const std::string &json) const {
    const Outcome o = Run({"create", Path(name), Write(name + ".json", json)});
    EXPECT_EQ(o.code, 0) << o.err;
    return Path(name);
  }

  std::string Export(const std::string &file, const std::string &key = "0") const {
    const Outcome o = Run({"export", file, "--key", key});
    EXPECT_EQ(o.code, 0) << o.err;
    return o.out;
  }

  std::filesystem::path dir_;
};

// The built executable, run through the shell in the test's directory.
class ExecutableTest : public KorvoTest {
 protected:
  // `args` is shell text. Standard error is a file, not a terminal.
  Outcome Shell(const std::string &args) const {
    return Script("\"$KORVO\" </dev/null " + args + " >stdout.txt 2>stderr.txt");
  }
  // A shell script in the test's directory, with $KORVO the utility; its
  // exit status, and what it left in stdout.txt and stderr.txt.
  Outcome Script(const std::string &text) const {
    Write("script.sh", "cd '" + dir_.string() + "' || exit 99\nKORVO='" KORVO_EXECUTABLE "'\n" + text + "\n");
    const int status = std::system(("sh '" + Path("script.sh") + "'").c_str());
    Outcome o;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = Read(Path("stdout.txt"));
    o.err = Read(Path("stderr.txt"));
    return o;
  }
};

// One CSV row the way export writes it.
inline std::string Row(std::initializer_list<const char *> cells) {
  std::string line;
  bool first = true;
  for (const char *c : cells) {
    if (!first) line += ',';
    first = false;
    line += c;
  }
  return line + "\r\n";
}

}  // namespace korvo::tool

#endif  // KORVO_TESTS_TOOLS_KORVO_FIXTURE_H
