// `korvo copy` of a file with an owner: the copy has the source's owner,
// name and mode, from the moment it exists, or it is not made at all.
#include "korvo_fixture.h"

#include <stdlib.h>

namespace korvo::tool {
namespace {

// Every owned source holds these records; "Smith" is the text the tests look for in a copy's raw
// bytes.
constexpr const char *kRecords = "Code,Name\nC1,Smith\nC2,Jones\n";

class CopyOwned : public KorvoTest {
 protected:
  void SetUp() override {
    // Set before any command of the fixture runs; the final 1 replaces a value the environment
    // already has.
    setenv("KORVO_RECMGR_OWNER_COST", "min", 1);
    KorvoTest::SetUp();
    owner = Write("owner.txt", "s3cret\n");
    wrong = Write("wrong.txt", "other\n");
  }
  // Two records in a file whose owner, named in `owner`, has `mode`.
  std::string Owned(int mode) const {
    std::string json = kCompanyJson;
    // The last '}' closes the whole object, so the owner becomes its final member: {"a": 1} with
    // mode 2 turns into {"a": 1, "owner": {"mode": 2}}. The leading comma needs a member before
    // it.
    json.insert(json.rfind('}'), ", \"owner\": {\"mode\": " + std::to_string(mode) + "}");
    const std::string file = Path("src" + std::to_string(mode) + ".btr");
    // EXPECT, since ASSERT returns without a value and can't stand in a method that returns a
    // string. A failed create is recorded and the test goes on.
    EXPECT_EQ(Run({"create", file, Write("o.json", json), "--owner-file", owner}).code, 0);
    EXPECT_EQ(Run({"import", file, "-", "--owner-file", owner}, kRecords).code, 0);
    return file;
  }
  // What the copy must show of its owner: the records only with the name
  // (or, in mode 1, read without it but never written), the mode in stat.
  void ExpectOwnedAs(const std::string &from, const std::string &to, int mode) const {
    const Outcome exported = Run({"export", to, "--owner-file", owner});
    EXPECT_EQ(exported.code, 0) << exported.err;
    EXPECT_EQ(exported.out, Run({"export", from, "--owner-file", owner}).out);
    const Outcome stat = Run({"stat", to, "--owner-file", owner});
    EXPECT_NE(stat.out.find("owner: mode " + std::to_string(mode)), std::string::npos) << stat.out;
    // Exit code 0 is right for mode 1 alone, where reading needs no name; in modes 0, 2 and 3 the
    // wrong name must fail. The import below must fail in all four.
    EXPECT_EQ(Run({"export", to, "--owner-file", wrong}).code, mode == 1 ? 0 : 1) << "reading with a wrong name";
    EXPECT_EQ(Run({"import", to, "-", "--owner-file", wrong}, "Code,Name\nC9,Intruder\n").code, 1)
        << "writing with a wrong name";
  }
  std::string owner, wrong;
};

TEST_F(CopyOwned, KeepsTheOwnerOnDiskInEveryMode) {
  for (int mode = 0; mode <= 3; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::string from = Owned(mode), to = Path("dst" + std::to_string(mode) + ".btr");
    const Outcome o = Run({"copy", from, to, "--owner-file", owner});
    ASSERT_EQ(o.code, 0) << o.err;
    ExpectOwnedAs(from, to, mode);
    // The check works both ways: modes 2 and 3 must not show the name in the file's bytes, and
    // modes 0 and 1 must show it, which proves that the search would find it.
    const bool encrypted = mode >= 2;
    EXPECT_EQ(Read(to).find("Smith") == std::string::npos, encrypted) << "a record's text on disk";
  }
}

TEST_F(CopyOwned, AWrongNameMakesNoCopy) {
  struct Case {
    int mode;
    const char *err;
  };
  // Mode 1 opens the source without the name: the copy proves it all the same.
  const Case cases[] = {{0, ": cannot open it: status 51"}, {1, ": not the owner's name: status 51"},
                        {2, ": cannot open it: status 51"}};
  for (const Case &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    // All cases share one destination. Each pass expects it to be absent at its end, so a copy
    // left by one case would also disturb the next.
    const std::string from = Owned(c.mode), to = Path("dst.btr");
    const Outcome o = Run({"copy", from, to, "--owner-file", wrong});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "korvo: " + from + c.err + " (Invalid Owner)\n");
    EXPECT_FALSE(std::filesystem::exists(to));
    // "other" is the content of wrong.txt, the name this copy was given.
    EXPECT_EQ(o.err.find("other"), std::string::npos) << "the name is never shown";
  }
}

TEST_F(CopyOwned, ToAServerKeepsModesZeroAndOneAndRefusesEncryption) {
  // An empty path means that no server is configured, and then there is nothing to copy to.
  if (ServerPath("x").empty()) GTEST_SKIP() << "no PostgreSQL server: set KORVO_TEST_PG to a location URI";
  for (int mode = 0; mode <= 3; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::string from = Owned(mode), to = ServerPath("dst" + std::to_string(mode) + ".btr");
    const Outcome o = Run({"copy", from, to, "--owner-file", owner});
    if (mode < 2) {
      ASSERT_EQ(o.code, 0) << o.err;
      ExpectOwnedAs(from, to, mode);
      // Modes 0 and 1 end here; what follows is the refusal of modes 2 and 3.
      continue;
    }
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "korvo: " + to + ": cannot keep the owner's mode " + std::to_string(mode) + " of " + from +
                         ": a database server cannot encrypt a file at rest (its keys must stay ordered); "
                         "nothing copied (--owner-mode 0 or 1 copies it unencrypted)\n");
    // Status 12 from stat shows that the refusal came before a destination was made, so the same
    // path is free for the second copy.
    const Outcome absent = Run({"stat", to, "--owner-file", owner});
    EXPECT_EQ(absent.code, 1);
    EXPECT_NE(absent.err.find("status 12"), std::string::npos) << absent.err;
    const Outcome asked = Run({"copy", from, to, "--owner-file", owner, "--owner-mode", "1"});
    ASSERT_EQ(asked.code, 0) << asked.err;
    // The expected mode is 1, the one asked for, and no longer the source's 2 or 3.
    ExpectOwnedAs(from, to, 1);
  }
}

// --owner-mode changes the mode alone: the name stays the source's.
TEST_F(CopyOwned, AnOwnerModeAskedForReplacesTheSourcesMode) {
  struct Case {
    int from, to;
  };
  // One case drops the encryption (2 to 0), the other adds it (0 to 3).
  for (const Case c : {Case{2, 0}, Case{0, 3}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    const std::string from = Owned(c.from), to = Path("dst" + std::to_string(c.to) + ".btr");
    const Outcome o = Run({"copy", from, to, "--owner-file", owner, "--owner-mode", std::to_string(c.to)});
    ASSERT_EQ(o.code, 0) << o.err;
    // The helper opens source and copy with the same owner file, so it also proves that the name
    // survived the change of mode.
    ExpectOwnedAs(from, to, c.to);
    EXPECT_EQ(Read(to).find("Smith") == std::string::npos, c.to >= 2) << "a record's text on disk";
  }
  // A source without an owner has no name to carry over, so the option is refused even though an
  // owner file is given.
  const std::string plain = Create("plain.btr", kCompanyJson);
  const Outcome o = Run({"copy", plain, Path("p2.btr"), "--owner-file", owner, "--owner-mode", "0"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "korvo: " + plain + ": it has no owner for --owner-mode to keep\n");
  EXPECT_FALSE(std::filesystem::exists(Path("p2.btr")));
}

}  // namespace
}  // namespace korvo::tool
