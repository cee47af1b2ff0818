// Locations: a directory or a PostgreSQL URI, names relative to either, the
// configuration that points a directory at a server, names that are only
// names, and the statuses of a server that refuses or cannot be reached.
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "company_fixture.h"

namespace korvo::test {
namespace {

#define KORVO_SERVER_ONLY() \
  if (!::korvo::test::OnServer()) GTEST_SKIP() << "a property of files on a server"

using Locations = CompanyFileAndDirectory;

TEST_F(Locations, SetDirectoryTakesALocationAndNamesResolveUnderIt) {
  KORVO_SERVER_ONLY();
  const std::string loc = dir.Location();
  ASSERT_EQ(SetDirectory(loc + "/"), BSTATUS_SUCCESS);
  EXPECT_EQ(GetDirectory(), loc) << "kept without the trailing '/'";
  Btr g(kRecLen);
  ASSERT_EQ(g.Open("company.btr"), BSTATUS_SUCCESS) << "the fixture's file, by its relative name";
  EXPECT_EQ(g.Op(BOP_GET_FIRST), BSTATUS_SUCCESS);
  EXPECT_EQ(g.record.back(), 1);
  EXPECT_EQ(CreateFile("sub/other.btr", CompanyLikeSpec()), BSTATUS_SUCCESS);
  Btr h(kRecLen);
  EXPECT_EQ(h.Open(dir.File("sub/other.btr")), BSTATUS_SUCCESS) << "the same file by its full name";
  EXPECT_EQ(h.Open("missing.btr"), BSTATUS_FILE_NOT_FOUND);
}

TEST_F(Locations, ANameIsOnlyAName) {
  KORVO_SERVER_ONLY();
  ASSERT_EQ(SetDirectory(dir.Location()), BSTATUS_SUCCESS);
  const std::string names[] = {"x\"; DROP TABLE korvo.files; --", "it's 100% ?sure#.btr", "r1", "korvo.r1",
                               "\xe9t\xe9.btr"};
  int tag = 10;
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(CreateFile(name, CompanyLikeSpec(), BCREATE_NEW_ONLY), BSTATUS_SUCCESS);
    Btr g(kRecLen);
    ASSERT_EQ(g.Open(name), BSTATUS_SUCCESS);
    ASSERT_EQ(g.Insert(Rec("C1", name.substr(0, 9), "F1", static_cast<uint8_t>(tag))), BSTATUS_SUCCESS);
    ++tag;
  }
  tag = 10;
  for (const std::string &name : names) {
    Btr g(kRecLen);
    ASSERT_EQ(g.Open(name), BSTATUS_SUCCESS);
    ASSERT_EQ(g.Op(BOP_GET_FIRST), BSTATUS_SUCCESS);
    EXPECT_EQ(g.record.back(), tag++) << "each name its own file";
    EXPECT_EQ(g.Op(BOP_GET_NEXT), BSTATUS_END_OF_FILE);
  }
  EXPECT_EQ(f->Op(BOP_GET_FIRST), BSTATUS_SUCCESS) << "the catalog is whole";
}

struct PasswordCase {
  const char *what;
  std::string name;
};

TEST(LocationNames, PasswordsAreRefusedInNamesAndDirectories) {
  const PasswordCase cases[] = {
      {"user part", "postgresql://anna:secret@127.0.0.1:1/korvo/x.btr"},
      {"option", "postgresql://127.0.0.1:1/korvo/x.btr?sslmode=disable&password=secret"},
      {"option, other case", "postgres://127.0.0.1:1/korvo/x.btr?PassWord=secret"},
  };
  for (const PasswordCase &c : cases) {
    SCOPED_TRACE(c.what);
    Btr g(kRecLen);
    EXPECT_EQ(g.Open(c.name), BSTATUS_INVALID_NAME);
    EXPECT_EQ(CreateFile(c.name, CompanyLikeSpec()), BSTATUS_INVALID_NAME);
    EXPECT_EQ(SetDirectory(c.name.substr(0, c.name.find("/x.btr")) + c.name.substr(c.name.find("/x.btr") + 6)),
              BSTATUS_DIRECTORY);
  }
  Btr g(kRecLen);
  EXPECT_EQ(g.Open("postgresql://127.0.0.1:1/korvo"), BSTATUS_INVALID_NAME) << "a location names no file";
}

TEST(LocationNames, AServerThatCannotBeReachedGives96) {
  Btr g(kRecLen);
  // Port 1 on this machine: nothing listens there.
  EXPECT_EQ(g.Open("postgresql://127.0.0.1:1/korvo/x.btr?connect_timeout=2"), BSTATUS_COMMUNICATIONS);
  EXPECT_EQ(CreateFile("postgresql://127.0.0.1:1/korvo/x.btr", CompanyLikeSpec()), BSTATUS_COMMUNICATIONS);
}

TEST(LocationNames, AServerThatRefusesGives91) {
  KORVO_SERVER_ONLY();
  const std::string uri = ServerLocation();
  const std::size_t q = uri.find('?'), slash = uri.rfind('/', q);
  const std::string noDatabase = uri.substr(0, slash) + "/korvo_no_such_database/x.btr" +
                                 (q == std::string::npos ? "" : uri.substr(q));
  Btr g(kRecLen);
  EXPECT_EQ(g.Open(noDatabase), BSTATUS_SERVER_ERROR);
}

// The test server's location with `options` added to its own.
std::string WithOptions(const std::string &options) {
  const std::string uri = ServerLocation();
  return uri.find('?') == std::string::npos ? uri + "/x.btr?" + options
                                            : uri.substr(0, uri.find('?')) + "/x.btr" + uri.substr(uri.find('?')) +
                                                  "&" + options;
}

struct NameCase {
  const char *options;
  int16_t status;
  const char *told;  // in LastFailureText
};

// While the server is up, a name libpq could never connect by is a bad
// name, and says what is wrong with it; one that reaches the server gets
// the server's answer.
TEST(LocationNames, NamesThatCannotBeConnectionsGive11AndSayWhy) {
  KORVO_SERVER_ONLY();
  const NameCase cases[] = {
      {"foo=bar", BSTATUS_INVALID_NAME, "foo"},
      {"sslmode=bogus", BSTATUS_INVALID_NAME, "sslmode: \"bogus\" is not one of"},
      {"connect_timeout=abc", BSTATUS_INVALID_NAME, "connect_timeout: \"abc\" is not a whole number"},
      {"keepalives_idle=1x", BSTATUS_INVALID_NAME, "keepalives_idle"},
      {"port=99999", BSTATUS_INVALID_NAME, "port: \"99999\""},
      {"target_session_attrs=sometimes", BSTATUS_INVALID_NAME, "target_session_attrs"},
      {"connect_timeout=%zz", BSTATUS_INVALID_NAME, "%zz"},
      {"connect_timeout=%207%20", BSTATUS_FILE_NOT_FOUND, ""},
      {"application_name=korvo%20test", BSTATUS_FILE_NOT_FOUND, ""},
  };
  for (const NameCase &c : cases) {
    const std::string name = WithOptions(c.options);
    SCOPED_TRACE(name);
    Btr g(kRecLen);
    EXPECT_EQ(g.Open(name), c.status);
    EXPECT_NE(recmgr::LastFailureText().find(c.told), std::string::npos) << recmgr::LastFailureText();
    if (c.status != BSTATUS_INVALID_NAME) continue;
    EXPECT_EQ(CreateFile(name, CompanyLikeSpec()), c.status);
    EXPECT_NE(recmgr::LastFailureText().find(c.told), std::string::npos) << recmgr::LastFailureText();
  }
  // The server's own words for a database it does not have.
  const std::string uri = ServerLocation();
  const std::size_t q = uri.find('?'), slash = uri.rfind('/', q);
  Btr g(kRecLen);
  EXPECT_EQ(g.Open(uri.substr(0, slash) + "/korvo_no_such_database/x.btr" +
                   (q == std::string::npos ? "" : uri.substr(q))),
            BSTATUS_SERVER_ERROR);
  EXPECT_NE(recmgr::LastFailureText().find("\"korvo_no_such_database\" does not exist"), std::string::npos)
      << recmgr::LastFailureText();
  TempDir dir;
  EXPECT_EQ(g.Open(dir.File("missing.btr")), BSTATUS_FILE_NOT_FOUND);
  EXPECT_EQ(recmgr::LastFailureText(), "") << "each open tells its own";
}

// Sets an environment variable for the scope, and puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::string &value) : name_(name) {
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char *name_;
  bool had_ = false;
  std::string old_;
};

// The fixture's location is a directory on disk, or a server's location on
// the server's run: the same line of configuration sends a path to either.
TEST_F(Locations, TheConfigurationPointsADirectoryElsewhere) {
  TempDir config, beside, home, relative;
  std::filesystem::create_directories(config.path() / "korvo");
  std::filesystem::create_directories(home.path() / "data");
  std::ofstream(config.path() / "korvo" / "locations.conf")
      << "# where the example's files live\n\n"
      << "not a mapping\n"
      << beside.path().string() << " = postgresql://anna:secret@127.0.0.1:1/korvo\n"  // refused: a password
      << relative.path().string() << " = data\n"                                    // refused: relative
      << beside.path().string() << "/ = " << dir.Location() << "\n"
      << home.path().string() << " = ~/data/\n";
  int16_t opened = 0, created = 0, createdHome = 0, createdRelative = 0;
  Btr g(kRecLen);
  {
    const ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    const ScopedEnv homeDir("HOME", home.path().string());
    opened = g.Open((beside.path() / "company.btr").string());
    created = CreateFile((beside.path() / "new.btr").string(), CompanyLikeSpec());
    createdHome = CreateFile((home.path() / "mine.btr").string(), CompanyLikeSpec());
    createdRelative = CreateFile((relative.path() / "here.btr").string(), CompanyLikeSpec());
  }

  ASSERT_EQ(opened, BSTATUS_SUCCESS) << "the fixture's file, by a path in another directory";
  ASSERT_EQ(g.Op(BOP_GET_FIRST), BSTATUS_SUCCESS);
  EXPECT_EQ(g.record.back(), 1);
  ASSERT_EQ(created, BSTATUS_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(beside.path() / "new.btr")) << "made where the line points, not beside";
  Btr h(kRecLen);
  EXPECT_EQ(h.Open(dir.File("new.btr")), BSTATUS_SUCCESS);
  EXPECT_EQ(h.Open((beside.path() / "company.btr").string()), BSTATUS_FILE_NOT_FOUND) << "without the configuration: beside";
  ASSERT_EQ(createdHome, BSTATUS_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "mine.btr")) << "~ is the home directory";
  EXPECT_FALSE(std::filesystem::exists(home.path() / "mine.btr"));
  ASSERT_EQ(createdRelative, BSTATUS_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(relative.path() / "here.btr")) << "a relative target maps nothing";
}

}  // namespace
}  // namespace korvo::test
