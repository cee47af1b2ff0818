// Opening files: names, directories, modes, foreign and damaged files, and
// the operations that need no open block.
#include <gtest/gtest.h>

#include <fstream>

#include "company_fixture.h"

namespace korvo::test {
namespace {

using Files = CompanyFileAndDirectory;

TEST_F(Files, NamesResolveAgainstTheSetDirectory) {
  KORVO_DISK_ONLY();
  ASSERT_EQ(SetDirectory(dir.path().string()), 0);
  EXPECT_EQ(GetDirectory(), dir.path().string());
  Btr g(kRecLen);
  EXPECT_EQ(g.Open("company.btr "), 0) << "trailing blanks are dropped";
  // A record's last byte is its tag; reading tag 1 shows that the short name reached the fixture's
  // company file.
  ASSERT_EQ(g.Op(BOP_GET_FIRST), 0);
  EXPECT_EQ(g.record.back(), 1);
  std::filesystem::create_directory(dir.path() / "sub dir");
  ASSERT_EQ(SetDirectory("sub dir"), 0) << "relative to the previous one";
  EXPECT_EQ(GetDirectory(), (dir.path() / "sub dir").string());
  EXPECT_EQ(SetDirectory("nowhere"), BSTATUS_DIRECTORY);
  EXPECT_EQ(GetDirectory(), (dir.path() / "sub dir").string()) << "a failed Set Directory changes nothing";
  Btr h(kRecLen);
  // The file lies one level above "sub dir", so the bare name misses it and "../" finds it. Opens
  // thus follow the directory that survived the failed call.
  EXPECT_EQ(h.Open("company.btr"), BSTATUS_FILE_NOT_FOUND);
  EXPECT_EQ(h.Open("../company.btr"), 0);
  // Four bytes cannot hold the path and its terminator, and the answer is a status instead of a
  // shortened path.
  char tiny[4] = {};
  EXPECT_EQ(BTRCALL(BOP_GET_DIRECTORY, nullptr, nullptr, nullptr, tiny, 4, 0), BSTATUS_KEY_BUFFER);
}

// Each case starts in the test's directory, which holds nm/deep and a link
// ln to nm/deep; `expected` is relative to it ("" for itself), or the
// absolute answer when it starts with '/'.
struct DirectoryCase {
  const char *name;
  std::string input;  // "@" stands for the test's directory
  std::string expected;
};

// GoogleTest finds this overload by argument lookup and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const DirectoryCase &c, std::ostream *os) { *os << c.name; }

// Files is already a fixture, so only the parameter interface is added; TestWithParam would bring
// in a second ::testing::Test base.
class SetDirectoryCases : public Files, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(SetDirectoryCases, GetDirectoryGivesTheShortestSpelling) {
  KORVO_DISK_ONLY();
  std::filesystem::create_directories(dir.path() / "nm" / "deep");
  std::filesystem::create_directory_symlink(dir.path() / "nm" / "deep", dir.path() / "ln");
  // Relative inputs build on the directory set before, so each case first sets a known absolute
  // one.
  ASSERT_EQ(SetDirectory(dir.path().string()), BSTATUS_SUCCESS);
  std::string input = GetParam().input;
  // "@//nm/./deep/" becomes the test's directory followed by "//nm/./deep/". Calling front()
  // requires a non-empty input, which each row has.
  if (input.front() == '@') input = dir.path().string() + input.substr(1);
  const std::string &e = GetParam().expected;
  // The empty case is handled apart because joining a path with "" would add a trailing slash, and
  // the comparison is of exact strings.
  const std::string expected = e.empty() ? dir.path().string() : e.front() == '/' ? e : (dir.path() / e).string();
  EXPECT_EQ(SetDirectory(input), BSTATUS_SUCCESS) << input;
  EXPECT_EQ(GetDirectory(), expected) << input;
}

// "nm/../nm/./" enters nm, leaves it, enters it again and drops the dot, giving "nm". At the root
// ".." has nowhere to go, so "/../.." gives "/". The names become parts of test names and so must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SetDirectoryCases,
    ::testing::Values(DirectoryCase{"plain", "nm", "nm"}, DirectoryCase{"trailing_slash", "nm/", "nm"},
                      DirectoryCase{"there_and_back", "nm/../nm/./", "nm"},
                      DirectoryCase{"dots_and_slashes", "./nm//deep/.", "nm/deep"},
                      DirectoryCase{"up_twice", "nm/deep/../..", ""}, DirectoryCase{"dot", ".", ""},
                      DirectoryCase{"link_kept", "ln", "ln"},
                      // As named: the parent of ln is the test's directory, not nm.
                      DirectoryCase{"link_parent", "ln/..", ""},
                      DirectoryCase{"absolute", "@//nm/./deep/", "nm/deep"},
                      DirectoryCase{"above_the_root", "/../..", "/"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(Files, SetDirectoryRefusesAPathThroughAMissingDirectory) {
  KORVO_DISK_ONLY();
  ASSERT_EQ(SetDirectory(dir.path().string()), BSTATUS_SUCCESS);
  // Shortened as text alone, this would be the test's directory, which exists. The refusal shows
  // that directories passed through on the way must exist too.
  EXPECT_EQ(SetDirectory("missing/.."), BSTATUS_DIRECTORY);
  EXPECT_EQ(GetDirectory(), dir.path().string());
}

TEST_F(Files, RelativeSetDirectoryCallsDoNotPileUp) {
  KORVO_DISK_ONLY();
  std::filesystem::create_directory(dir.path() / "nm");
  ASSERT_EQ(SetDirectory((dir.path() / "nm").string()), BSTATUS_SUCCESS);
  // Each input has 8 characters, so 40 of them joined without shortening would add 320 and overrun
  // the 255-byte key buffer.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(SetDirectory("../nm/./"), BSTATUS_SUCCESS) << "call " << i;
    // Zeroed in each round, so that a path left from the call before cannot satisfy the
    // comparison.
    char key[255] = {};
    ASSERT_EQ(BTRCALL(BOP_GET_DIRECTORY, nullptr, nullptr, nullptr, key, sizeof key, 0), BSTATUS_SUCCESS)
        << "call " << i;
    ASSERT_EQ(std::string(key), (dir.path() / "nm").string()) << "call " << i;
  }
  Btr g(kRecLen);
  EXPECT_EQ(g.Open("../company.btr"), BSTATUS_SUCCESS) << "names still resolve against it";
}

TEST_F(Files, OpenStatuses) {
  Btr g(kRecLen);
  EXPECT_EQ(g.Open(""), BSTATUS_INVALID_NAME);
  // With its trailing blanks dropped this name is empty, hence the same status as above.
  EXPECT_EQ(g.Open("    "), BSTATUS_INVALID_NAME);
  EXPECT_EQ(g.Open(dir.File("missing.btr")), BSTATUS_FILE_NOT_FOUND);
  EXPECT_EQ(g.Open(dir.path().string()), BSTATUS_FILE_NOT_FOUND) << "a directory";
  // The file exists and opens in other modes, so the mode itself is what is refused.
  EXPECT_EQ(g.Open(path, 5), BSTATUS_MODE_ERROR);
  uint32_t len = 0;
  char name[255] = {};
  // No terminator is copied; the zeroed array supplies it, provided the path is shorter than 255
  // bytes.
  std::memcpy(name, path.data(), path.size());
  // Each of these two calls lacks one thing, first the position block and then the name, so the
  // status shows which was missed.
  EXPECT_EQ(BTRCALL(BOP_OPEN, nullptr, nullptr, &len, name, 255, 0), BSTATUS_POSITION_BLOCK);
  EXPECT_EQ(BTRCALL(BOP_OPEN, g.block, nullptr, &len, nullptr, 0, 0), BSTATUS_INVALID_NAME);
}

TEST_F(Files, ForeignFilesAreNotOurs) {
  KORVO_DISK_ONLY();
  const std::string text = dir.File("notes.txt");
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // Open looks at it.
  std::ofstream(text) << "not a database at all, just some words\n";
  const std::string empty = dir.File("empty.btr");
  std::ofstream(empty).flush();
  Btr g(kRecLen);
  EXPECT_EQ(g.Open(text), BSTATUS_NOT_OUR_FILE);
  EXPECT_EQ(g.Open(empty), BSTATUS_NOT_OUR_FILE);
  // Two failed opens must leave the block closed, not half open.
  EXPECT_EQ(g.Op(BOP_GET_FIRST), BSTATUS_NO_OPEN);
}

TEST_F(Files, ReadOnlyOpenRefusesWrites) {
  Btr g(kRecLen);
  ASSERT_EQ(g.Open(path, BOPEN_READ_ONLY), 0);
  // Update and Delete need a current record; with one in place, their refusal can only come from
  // the open mode.
  ASSERT_EQ(g.Op(BOP_GET_FIRST), 0);
  EXPECT_EQ(g.Insert(Rec("C7", "x", "F7", 7)), BSTATUS_ACCESS_DENIED);
  EXPECT_EQ(g.Op(BOP_UPDATE), BSTATUS_ACCESS_DENIED);
  EXPECT_EQ(g.Op(BOP_DELETE), BSTATUS_ACCESS_DENIED);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0).size(), 5u);
}

TEST_F(Files, ExclusiveOpenKeepsOthersOut) {
  // The fixture holds the file open through f, which would keep the exclusive open below from
  // succeeding.
  f->Close();
  Btr a(kRecLen), b(kRecLen);
  ASSERT_EQ(a.Open(path, BOPEN_EXCLUSIVE), 0);
  EXPECT_EQ(b.Open(path), BSTATUS_FILE_IN_USE);
  EXPECT_EQ(b.Open(path, BOPEN_EXCLUSIVE), BSTATUS_FILE_IN_USE);
  ASSERT_EQ(a.Close(), 0);
  ASSERT_EQ(b.Open(path), 0);
  EXPECT_EQ(a.Open(path, BOPEN_EXCLUSIVE), BSTATUS_FILE_IN_USE) << "an open elsewhere keeps exclusive out";
  // b still has the file open here, so these modes must be able to share it.
  for (int8_t mode : {BOPEN_ACCELERATED, BOPEN_VERIFY}) {
    Btr c(kRecLen);
    EXPECT_EQ(c.Open(path, mode), 0) << int{mode};
  }
}

TEST_F(Files, ExclusiveOpenHoldsThroughALink) {
  KORVO_DISK_ONLY();
  f->Close();
  const std::string link = dir.File("link.btr");
  std::filesystem::create_symlink(path, link);
  Btr a(kRecLen), b(kRecLen);
  ASSERT_EQ(a.Open(path, BOPEN_EXCLUSIVE), 0);
  // The hold belongs to the file and not to the name it was opened by; the second half checks the
  // same with the names swapped.
  EXPECT_EQ(b.Open(link), BSTATUS_FILE_IN_USE);
  ASSERT_EQ(a.Close(), 0);
  ASSERT_EQ(b.Open(link, BOPEN_EXCLUSIVE), 0);
  EXPECT_EQ(a.Open(path), BSTATUS_FILE_IN_USE);
}

TEST_F(Files, CloseResetAndReopen) {
  Btr g(kRecLen);
  ASSERT_EQ(g.Open(path), 0);
  ASSERT_EQ(g.Open(path), 0) << "reopening a block closes what it held";
  ASSERT_EQ(g.Close(), 0);
  // One Close was enough after two opens, so the second open replaced the first and did not stack
  // on it.
  EXPECT_EQ(g.Close(), BSTATUS_NO_OPEN);
  EXPECT_EQ(g.Op(BOP_GET_FIRST), BSTATUS_NO_OPEN);
  ASSERT_EQ(g.Open(path), 0);
  EXPECT_EQ(BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(g.Op(BOP_GET_FIRST), BSTATUS_NO_OPEN);
  EXPECT_EQ(f->Op(BOP_GET_FIRST), BSTATUS_NO_OPEN) << "Reset closes every block";
  // Reset closed the blocks without going through the wrappers, so their open flags are brought
  // into line by hand.
  g.open = f->open = false;
}

TEST_F(Files, VersionNeedsFiveBytes) {
  uint8_t v[8] = {};
  // The length goes in as the buffer's size and comes back as the bytes written: 8 in, 5 out. A
  // buffer of 4, one byte short, is refused below.
  uint32_t len = 8;
  ASSERT_EQ(BTRCALL(BOP_VERSION, nullptr, v, &len, nullptr, 0, 0), 0);
  EXPECT_EQ(len, 5u);
  // The version number is a 16-bit value with the low byte first, so bytes 1 and 0 read as 1.
  EXPECT_EQ(v[0] | v[1] << 8, 1);
  EXPECT_EQ(v[4], 'L');
  len = 4;
  EXPECT_EQ(BTRCALL(BOP_VERSION, nullptr, v, &len, nullptr, 0, 0), BSTATUS_DATA_BUFFER);
}

}  // namespace
}  // namespace korvo::test
