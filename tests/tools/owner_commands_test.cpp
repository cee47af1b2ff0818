// The utility on files with an owner: the name from --owner-file (never an
// argument), the owner's mode in stat but never its name, and every
// reading and writing command on an encrypted file.
#include "korvo_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace korvo::tool {
namespace {

class OwnerCommands : public KorvoTest {
 protected:
  void SetUp() override {
    // Set ahead of the base SetUp, so it holds before a command runs, and it replaces a value from
    // outside. It is not undone, so later tests in the same process see it too.
    setenv("KORVO_RECMGR_OWNER_COST", "min", 1);
    KorvoTest::SetUp();
    owner = Write("owner.txt", "s3cret\n");
  }
  // Makes o.btr from the company description with an owner of the given mode. A failed create is
  // reported, but the path is still returned, so the caller goes on.
  std::string CreateOwned(int mode) {
    std::string json = kCompanyJson;
    // The last brace closes the outermost object, so the text put before it becomes one more
    // member; the leading comma joins it to those already there.
    json.insert(json.rfind('}'), ", \"owner\": {\"mode\": " + std::to_string(mode) + "}");
    const std::string file = Path("o.btr");
    const Outcome o = Run({"create", file, Write("o.json", json), "--owner-file", owner});
    EXPECT_EQ(o.code, 0) << o.err;
    return file;
  }
  // Without a terminal, a command that needs the name and has no file of it
  // says so; with one it would ask, so such a case runs only without.
  static bool NoTerminal() {
    // The open fails when the process has no controlling terminal. O_NOCTTY keeps the probe itself
    // from acquiring one.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }
  std::string owner;
};

TEST_F(OwnerCommands, AnEncryptedFileThroughEveryCommand) {
  const std::string file = CreateOwned(2);
  ASSERT_EQ(Run({"import", file, "-", "--owner-file", owner}, "Code,Name\nC1,Smith\nC2,Jones\n").code, 0);
  const Outcome stat = Run({"stat", file, "--owner-file", owner});
  EXPECT_EQ(stat.code, 0) << stat.err;
  EXPECT_NE(stat.out.find("owner: mode 2 (encrypted, every access needs the name)\n"), std::string::npos);
  EXPECT_EQ(stat.out.find("s3cret"), std::string::npos);
  const Outcome json = Run({"stat", file, "--json", "--owner-file", owner});
  EXPECT_NE(json.out.find("\"owner_mode\": 2"), std::string::npos) << json.out;
  const Outcome exported = Run({"export", file, "--key", "1", "--owner-file", owner});
  // Key 1 is the name, so Jones comes before Smith although its code is the later one.
  EXPECT_EQ(exported.out, std::string(kCompanyHeader) + "C2,Jones,,,,,\r\nC1,Smith,,,,,\r\n");
  const Outcome check = Run({"check", file, "--owner-file", owner});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(check.out, file + ": sound\n");
  const std::string saved = Path("o.unf");
  EXPECT_EQ(Run({"save", file, saved, "--owner-file", owner}).code, 0);
  // The saved records load into a file without an owner and with no name given, so save writes
  // them decrypted.
  const std::string plain = Create("p.btr", kCompanyJson);
  EXPECT_EQ(Run({"load", plain, saved}).code, 0);
  EXPECT_EQ(Export(plain, "1"), exported.out);
  // Looks at the raw bytes on disk: a name that export shows must not be readable there.
  EXPECT_EQ(Read(file).find("Smith"), std::string::npos);
}

TEST_F(OwnerCommands, AWrongOrMissingNameIsRefusedByName) {
  const std::string file = CreateOwned(0);
  struct Case {
    const char *what;
    std::string nameFile;
    std::string err;
  };
  // The messages are compared whole. The first two cases get a name out of the file and blame the
  // data file; the last two get none and blame the owner file.
  const Case cases[] = {
      {"a wrong name", Write("wrong.txt", "other\n"), "korvo: " + file + ": cannot open it: status 51 (Invalid Owner)\n"},
      {"nine bytes", Write("long.txt", "abcdefghi\n"), "korvo: " + file + ": the owner's name must be 1 to 8 bytes\n"},
      {"an empty file", Write("empty.txt", ""), "korvo: " + Path("empty.txt") + ": cannot read the owner's name from it\n"},
      {"no such file", Path("none.txt"), "korvo: " + Path("none.txt") + ": cannot read the owner's name from it\n"},
  };
  for (const Case &c : cases) {
    const Outcome o = Run({"export", file, "--owner-file", c.nameFile});
    EXPECT_EQ(o.code, 1) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
  }
  // With a terminal the command would wait for someone to type the name, and the test would hang.
  if (NoTerminal()) {
    const Outcome o = Run({"stat", file});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "korvo: " + file + ": the file has an owner: give its name in a file with --owner-file "
                                        "(there is no terminal to ask on)\n");
  }
}

TEST_F(OwnerCommands, ModeOneReadsWithoutTheNameWritesWithIt) {
  const std::string file = CreateOwned(1);
  EXPECT_EQ(Run({"import", file, "-", "--owner-file", owner}, "Code\nC1\n").code, 0);
  EXPECT_EQ(Export(file), std::string(kCompanyHeader) + "C1,,,,,,\r\n") << "reads need no name";
  const Outcome stat = Run({"stat", file});
  EXPECT_NE(stat.out.find("owner: mode 1 (reading needs no name)\n"), std::string::npos) << stat.err;
  // The import runs without a name, so it would prompt where there is a terminal.
  if (NoTerminal()) {
    EXPECT_EQ(Run({"import", file, "-"}, "Code\nC2\n").code, 1) << "writes need it";
  }
}

TEST_F(OwnerCommands, ABadOwnerInTheDescriptionMakesNothing) {
  std::string json = kCompanyJson;
  json.insert(json.rfind('}'), ", \"owner\": {\"mode\": 4}");
  const Outcome o = Run({"create", Path("b.btr"), Write("b.json", json), "--owner-file", owner});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("owner.mode"), std::string::npos) << o.err;
  // The description has to be refused before the file is made, or a file without its owner would
  // be left behind.
  EXPECT_FALSE(std::filesystem::exists(Path("b.btr")));
}

}  // namespace
}  // namespace korvo::tool
