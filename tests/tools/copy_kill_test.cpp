// `korvo copy` killed while it builds the copy: the destination is never
// left half made, and with --replace the old one stays whole.
#include "korvo_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace korvo::tool {
namespace {

class CopyKilled : public KorvoTest, public testing::WithParamInterface<bool> {
 protected:
  // Whether the directory holds the file a copy is built in.
  bool Building() const {
    for (const auto &e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string().rfind(".korvo-new", 0) == 0) return true;
    return false;
  }
};

TEST_P(CopyKilled, LeavesNoCopyOrTheOldOne) {
  const bool replace = GetParam();
  std::string csv = kCompanyHeader;
  for (int i = 0; i < 20000; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "%04x", i);  // codes are 5 characters at most
    csv += "C" + std::string(code) + ",Name " + std::to_string(i % 97) + ",,,,,\r\n";
  }
  const std::string from = Create("from.btr", kCompanyJson), to = Path("to.btr");
  const Outcome imported = Run({"import", from, Write("in.csv", csv)});
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::string old = std::string(kCompanyHeader) + Row({"OLD", "old", "", "", "", "", ""});
  if (replace) {
    Create("to.btr", kCompanyJson);
    ASSERT_EQ(Run({"import", to, Write("old.csv", old)}).code, 0);
  }

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(KORVO_EXECUTABLE, "korvo", "copy", from.c_str(), to.c_str(), replace ? "--replace" : nullptr,
          static_cast<char *>(nullptr));
    _exit(127);
  }
  // Killed as soon as the copy is being built: before the records are in,
  // or while they go in.
  bool seen = false;
  int status = 0;
  while (!(seen = Building()) && waitpid(child, &status, WNOHANG) == 0) usleep(200);
  if (seen) kill(child, SIGKILL);
  waitpid(child, &status, 0);
  if (!seen) GTEST_SKIP() << "the copy was done before it could be caught";
  ASSERT_TRUE(WIFSIGNALED(status));

  if (replace) {
    EXPECT_EQ(Export(to), old);
  } else {
    EXPECT_FALSE(std::filesystem::exists(to));
  }
  // The copy can be made again, whole.
  const Outcome o = Run({"copy", from, to, "--replace"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Export(to), Export(from));
  EXPECT_FALSE(Building()) << "the killed copy's temporary file outlived the next Create";
}

INSTANTIATE_TEST_SUITE_P(Modes, CopyKilled, testing::Values(false, true),
                         [](const auto &test) { return test.param ? "replacing" : "new"; });

// What builders left in a directory goes with the next Create there: a
// temporary file nobody holds (its builder is gone) with its side files,
// and a side file whose temporary file is gone. A temporary file a builder
// holds stays, and so does anything else. The flock of this test stands in
// for a builder in another process: flock excludes by open file.
TEST_F(KorvoTest, CreateRemovesWhatDeadBuildersLeft) {
  struct Leftover {
    const char *name;
    bool kept;
  };
  const Leftover files[] = {{".korvo-new-dead01", false},   {".korvo-new-dead01-journal", false},
                            {".korvo-new-gone01-wal", false}, {".korvo-new-live01", true},
                            {".korvo-new-live01-wal", true},  {".korvo-new-dead01.bak", true},
                            {".korvo-new-", true}};
  for (const Leftover &f : files) Write(f.name, "x");
  const int live = ::open(Path(".korvo-new-live01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  Create("new.btr", kCompanyJson);
  for (const Leftover &f : files) EXPECT_EQ(std::filesystem::exists(Path(f.name)), f.kept) << f.name;
  ::close(live);
  EXPECT_EQ(Export(Path("new.btr")), kCompanyHeader);
}

}  // namespace
}  // namespace korvo::tool
