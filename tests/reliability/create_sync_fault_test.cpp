// Create and the rebuild of Set Owner when the directory cannot be synced
// after the new file was renamed into place: the status says the change
// failed, so what was there must be there (the old file, or nothing), with
// no temporary file left. Where the old file cannot be held (a file system
// without hard links) the utility says that the new file stands.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "dir_sync_fault.h"
#include "inventory.h"
#include "korvo_in_process.h"

namespace korvo::test {
namespace {

const std::string kOwner("secret\0", 7);

int16_t SetOwner(const std::string &path, int8_t mode) {
  Btr f(ledger::kLength);
  if (const int16_t st = f.Open(path)) return st;
  std::string name = kOwner;
  auto len = static_cast<uint32_t>(name.size());
  return BTRCALL(BOP_SET_OWNER, f.block, name.data(), &len, name.data(), static_cast<uint8_t>(name.size()), mode);
}

enum class After { OldFile, Nothing, NewFile };

struct Case {
  const char *what;
  bool existing;  // a ledger file stands at the name before
  bool noLinks;
  std::function<Outcome(const std::string &path)> run;
  int code;             // status, or the utility's exit code
  const char *message;  // in the utility's message
  After after;
};

Outcome Status(int16_t st) { return {st, ""}; }

const std::vector<Case> &Cases() {
  static const std::vector<Case> cases = {
      {"Create replacing a file", true, false,
       [](const std::string &p) { return Status(CreateFile(p, ledger::Spec(), BCREATE_REPLACE)); },
       BSTATUS_CREATE_IO, "", After::OldFile},
      {"Create of a new name", false, false,
       [](const std::string &p) { return Status(CreateFile(p, ledger::Spec(), BCREATE_NEW_ONLY)); },
       BSTATUS_CREATE_IO, "", After::Nothing},
      {"Set Owner's rebuild", true, false, [](const std::string &p) { return Status(SetOwner(p, 2)); },
       BSTATUS_CREATE_IO, "", After::OldFile},
      {"korvo create --replace", true, false,
       [](const std::string &p) { return Korvo({"create", p, KORVO_COMPANY_JSON, "--replace"}); }, 1,
       "cannot create it: status 25 (Create I/O Error); the file there is as it was", After::OldFile},
      {"korvo create --replace without hard links", true, true,
       [](const std::string &p) { return Korvo({"create", p, KORVO_COMPANY_JSON, "--replace"}); }, 1,
       "made, but not for certain: status 25 (Create I/O Error); the old file is gone, and the new one may not "
       "survive a crash of the system",
       After::NewFile},
  };
  return cases;
}

class FailedDirectorySync : public ::testing::TestWithParam<std::size_t> {
 protected:
  void TearDown() override {
    dir_sync::Heal();
    BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0);
  }
  TempDir dir;
};

TEST_P(FailedDirectorySync, LeavesWhatWasThere) {
  const Case &c = Cases()[GetParam()];
  const std::string path = dir.File("ledger.btr");
  if (c.existing) {
    ASSERT_EQ(CreateFile(path, ledger::Spec()), 0);
    Btr f(ledger::kLength);
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t id = 1; id <= 40; ++id) ASSERT_EQ(f.Insert(LedgerRecord(id, 1)), 0);
  }
  const std::map<uint32_t, uint32_t> before = Versions(ReadLedger(path));

  dir_sync::Fail(c.noLinks);
  const Outcome o = c.run(path);
  dir_sync::Heal();
  EXPECT_GT(dir_sync::Failed(), 0) << "no directory was synced";
  EXPECT_EQ(o.rc, c.code) << o.err;
  EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;

  switch (c.after) {
    case After::OldFile: {
      const Inventory inv = ReadLedger(path);
      EXPECT_EQ(inv.openStatus, 0) << "opened without the owner's name";
      EXPECT_EQ(Versions(inv), before);
      EXPECT_EQ(CheckSound(path, false), std::vector<std::string>{});
      break;
    }
    case After::Nothing:
      EXPECT_FALSE(std::filesystem::exists(path));
      break;
    case After::NewFile: {
      Btr f(512);
      ASSERT_EQ(f.Open(path), 0);
      EXPECT_EQ(f.Op(BOP_GET_FIRST), BSTATUS_END_OF_FILE) << "the new, empty file";
      break;
    }
  }
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().filename().string().rfind(".korvo-new-", 0), 0u) << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Table, FailedDirectorySync, ::testing::Range<std::size_t>(0, 5),
                         [](const ::testing::TestParamInfo<std::size_t> &p) {
                           std::string n = Cases()[p.param].what;
                           for (char &ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace korvo::test
