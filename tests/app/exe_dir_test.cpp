/*
 * Checks how a program path is cut down to its directory, and what is answered for the running
 * program with and without an override. The path table goes through DirectoryOf alone, so its
 * paths need not exist. The other tests call ExecutableDirectory and take Qt's own answer as the
 * reference.
 */
#include <korvo/toolkit/exe_dir.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

using korvo::toolkit::DirectoryOf;
using korvo::toolkit::ExecutableDirectory;
using korvo::toolkit::SetExecutableDirectoryOverride;

namespace {

struct Case {
  const char *path;
  const char *directory;
};

class DirectoryOfPath : public ::testing::TestWithParam<Case> {};

TEST_P(DirectoryOfPath, DropsTheSeparatorExceptAtTheRoot) {
  EXPECT_EQ(DirectoryOf(GetParam().path), GetParam().directory);
}

// With nothing but slashes before the name they are kept, so "//korvo-example" gives "//"; a bare
// name gives an empty string.
INSTANTIATE_TEST_SUITE_P(Table, DirectoryOfPath,
                         ::testing::Values(Case{"/usr/local/bin/korvo-example", "/usr/local/bin"},
                                           Case{"/opt/korvo-example", "/opt"},
                                           Case{"/korvo-example", "/"},
                                           Case{"//korvo-example", "//"},
                                           Case{"/a b/c\xE9/prog", "/a b/c\xE9"},
                                           Case{"korvo-example", ""}));

TEST(ExecutableDirectory, IsTheRunningProgramsDirectory) {
  const std::string expected =
      QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  EXPECT_EQ(ExecutableDirectory(), expected);
  ASSERT_FALSE(expected.empty());
  EXPECT_NE(expected.back(), '/');
}

TEST(ExecutableDirectory, OverrideIsAnsweredUntilCleared) {
  const std::string real = ExecutableDirectory();
  SetExecutableDirectoryOverride("/tmp/elsewhere");
  EXPECT_EQ(ExecutableDirectory(), "/tmp/elsewhere");
  // The override belongs to the process, so leaving it set would change what later tests see.
  SetExecutableDirectoryOverride(std::nullopt);
  EXPECT_EQ(ExecutableDirectory(), real);
}

}  // namespace
