// Files where users keep them: beside a program in a read-only place, on a
// read-only mount, in a directory shared by several accounts, on a disk that
// is nearly full; and Create replacing a file while the storage fails.
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fault_vfs.h"
#include "inventory.h"
#include "ledger.h"
#include "support.h"

namespace korvo::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRecords = 50;

void Reset() { BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0); }

// A ledger file of kRecords records at `path`, closed.
void MakeLedger(const std::string &path) {
  ASSERT_EQ(CreateFile(path, ledger::Spec()), 0);
  Btr f(ledger::kLength);
  ASSERT_EQ(f.Open(path), 0);
  std::vector<uint8_t> batch = LedgerBatch(1, kRecords, 1);
  std::size_t failed = 0;
  ASSERT_EQ(korvo::recmgr::BulkInsert(f.block, batch.data(), kRecords, &failed), 0);
  ASSERT_EQ(f.Close(), 0);
  Reset();
}

// Names in `dir` that Create may have left behind.
std::vector<std::string> Leftovers(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".korvo-new-", 0) == 0) names.push_back(e.path().filename().string());
  return names;
}

// The old file, exactly as it was: every record there, and sound.
void ExpectIntact(const std::string &path) {
  const Inventory inv = ReadLedger(path);
  EXPECT_EQ(inv.openStatus, 0);
  EXPECT_EQ(inv.records.size(), kRecords);
  EXPECT_EQ(inv.problems, std::vector<std::string>{});
  EXPECT_EQ(CheckSound(path, false), std::vector<std::string>{});
}

// A fresh file from Create: sound, with what it was given to keep, and
// `records` records (CreateWithRecords), none from Create.
void ExpectNew(const std::string &path, bool withTool, uint32_t records = 0) {
  const Inventory inv = ReadLedger(path);
  EXPECT_EQ(inv.openStatus, 0);
  EXPECT_EQ(inv.records.size(), records);
  EXPECT_EQ(CheckSound(path, false), std::vector<std::string>{});
  if (!withTool) return;
  Btr f(ledger::kLength);
  ASSERT_EQ(f.Open(path, BOPEN_READ_ONLY), 0);
  std::string value;
  EXPECT_EQ(korvo::recmgr::GetToolData(f.block, "description", &value), 0);
  EXPECT_EQ(value, "{\"kept\": true}");
}

// A small memory file system of our own, where the test may mount one.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string &size) {
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    Reset();
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  bool mounted() const { return mounted_; }
  std::string File(const std::string &name) const { return dir_.File(name); }
  const fs::path &path() const { return dir_.path(); }
  bool ReadOnly() { return mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

  // Fills the disk until no more than `room` bytes are free.
  void Fill(std::size_t room) {
    std::ofstream filler(File("filler"), std::ios::binary | std::ios::app);
    const std::string block(512, 'x');
    while (filler) {
      filler.write(block.data(), static_cast<std::streamsize>(block.size()));
      filler.flush();
      if (Free() <= room) break;
    }
  }
  std::size_t Free() const { return fs::space(dir_.path()).available; }
  void Empty() { fs::remove(File("filler")); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// Replacing a file with Create, with a write, a sync or the room for it
// failing at every point of the way: the old file stays exactly as it was
// and nothing is left behind, or the new file is there whole.
struct CreateFault {
  faults::Kind kind;
  bool persistent;
  bool tool;             // the utility's entry point, description included
  uint32_t records = 0;  // the copy's entry point, these many records fed
};

// CreateWithRecords of `count` ledger records of a version no old file has.
int16_t CreateFilled(const std::string &path, const std::vector<uint8_t> &spec, uint32_t count) {
  const std::vector<uint8_t> batch = LedgerBatch(1, count, 7);
  uint32_t next = 0;
  return korvo::recmgr::CreateWithRecords(
      path, spec.data(), spec.size(), true, {{"description", "{\"kept\": true}"}},
      [&](const uint8_t **record, uint32_t *length) -> int16_t {
        *record = next < count ? batch.data() + std::size_t{next} * ledger::kLength : nullptr;
        *length = ledger::kLength;
        ++next;
        return BSTATUS_SUCCESS;
      });
}

class CreateUnderFaults : public ::testing::TestWithParam<CreateFault> {};

TEST_P(CreateUnderFaults, TheOldFileStaysWholeOrTheNewOneIsThere) {
  const CreateFault c = GetParam();
  TempDir dir;
  const std::string path = dir.File("c.btr");
  int n = 1, refused = 0, unnamed = 0;
  for (;; ++n) {
    ASSERT_LT(n, 2000) << "Create never got through";
    SCOPED_TRACE("fault at call " + std::to_string(n));
    MakeLedger(path);
    faults::Install();
    faults::Arm(c.kind, n, c.persistent);
    const std::vector<uint8_t> spec = ledger::Spec();
    const int16_t st = c.records > 0 ? CreateFilled(path, spec, c.records)
                       : c.tool      ? korvo::recmgr::CreateWithToolData(path, spec.data(), spec.size(), true,
                                                                         {{"description", "{\"kept\": true}"}})
                                     : CreateFile(path, spec);
    faults::Disarm();
    const int fired = faults::Fired();
    faults::Uninstall();
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
    if (st == 0) {
      ExpectNew(path, c.tool, c.records);
      if (fired == 0) break;
      continue;
    }
    ++refused;
    EXPECT_TRUE(st == BSTATUS_CREATE_IO || st == BSTATUS_DISK_FULL) << "status " << st;
    // A full disk says so, but for the one write SQLite fails without a word
    // (its rollback journal left live behind a switch that reports success):
    // then all Create can tell is that the file could not be written.
    if (c.kind == faults::Kind::Full && c.persistent && st != BSTATUS_DISK_FULL) ++unnamed;
    ExpectIntact(path);
    if (HasFailure()) return;
  }
  std::printf("%s%s: faults at calls 1..%d, %d refused\n", faults::Name(c.kind), c.persistent ? " from then on" : "",
              n, refused);
  EXPECT_GT(refused, 0) << "no fault ever met Create";
  EXPECT_LE(unnamed, 1) << "a full disk given as another failure";
}

INSTANTIATE_TEST_SUITE_P(Sweep, CreateUnderFaults,
                         ::testing::Values(CreateFault{faults::Kind::Write, false, false},
                                           CreateFault{faults::Kind::Write, true, true},
                                           CreateFault{faults::Kind::Sync, false, true},
                                           CreateFault{faults::Kind::Sync, true, false},
                                           CreateFault{faults::Kind::Full, true, true},
                                           CreateFault{faults::Kind::Full, false, false},
                                           CreateFault{faults::Kind::Write, true, true, 300},
                                           CreateFault{faults::Kind::Sync, false, true, 300},
                                           CreateFault{faults::Kind::Full, false, true, 300}),
                         [](const auto &test) {
                           std::string name = faults::Name(test.param.kind);
                           for (char &ch : name) ch = ch == ' ' ? '_' : ch;
                           return name +
                                  (test.param.persistent ? "_persistent" : "_once") +
                                  (test.param.tool ? "_with_description" : "") +
                                  (test.param.records > 0 ? "_and_records" : "");
                         });

// The same on a real disk that fills up: at every level of fill, Create
// either made the new file or left the old one; Open of a file on a full
// disk says the disk is full when it says anything.
TEST(NearlyFullDisk, CreateNeverLeavesABrokenFile) {
  SmallDisk disk("640k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a file system of our own here";
  const std::string path = disk.File("c.btr");
  for (std::size_t room = 0; room <= 160 * 1024; room += 8 * 1024) {
    SCOPED_TRACE("room " + std::to_string(room));
    disk.Empty();
    for (const char *suffix : {"", "-wal", "-shm", "-lock"}) fs::remove(path + suffix);
    MakeLedger(path);
    disk.Fill(room);
    const int16_t st = CreateFile(path, ledger::Spec());
    EXPECT_EQ(Leftovers(disk.path()), std::vector<std::string>{});
    disk.Empty();
    if (st == 0) {
      ExpectNew(path, false);
    } else {
      EXPECT_TRUE(st == BSTATUS_DISK_FULL || st == BSTATUS_CREATE_IO) << "status " << st;
      ExpectIntact(path);
    }
    if (HasFailure()) return;
  }
  // Opening makes the side files a WAL needs: without room for them, the
  // disk is full, not the file damaged.
  disk.Empty();
  for (const char *suffix : {"-wal", "-shm"}) fs::remove(path + suffix);
  disk.Fill(0);
  Btr f(ledger::kLength);
  const int16_t st = f.Open(path);
  EXPECT_TRUE(st == 0 || st == BSTATUS_DISK_FULL) << "status " << st;
  f.Close();
  disk.Empty();
}

// A small disk that the file's own log filled: the write after the one
// that found it full goes through, the log having given back its room, and
// once the disk has room again writes go on without filling it again.
TEST(NearlyFullDisk, WritesGoOnOnceTheLogGaveBackItsRoom) {
  SmallDisk disk("2m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a file system of our own here";
  const std::string path = disk.File("c.btr");
  MakeLedger(path);
  Btr f(ledger::kLength);
  ASSERT_EQ(f.Open(path), 0);
  uint32_t id = kRecords;
  const auto insert = [&] {
    ledger::Rec r;
    r.id = ++id;
    r.version = 1;
    return f.Insert(r.Bytes());
  };
  disk.Fill(256 * 1024);
  int written = 0;
  int16_t st = 0;
  while (written < 10000 && (st = insert()) == 0) ++written;
  ASSERT_EQ(st, BSTATUS_DISK_FULL) << "the disk never filled";
  EXPECT_EQ(insert(), 0) << "the file's log keeps the disk full";
  disk.Empty();
  for (int i = 0; i < 4 * written; ++i) ASSERT_EQ(insert(), 0) << "insert " << i << " after the disk had room";
  EXPECT_EQ(f.Close(), 0);
  const Inventory inv = ReadLedger(path);
  EXPECT_EQ(inv.problems, std::vector<std::string>{});
  EXPECT_EQ(inv.records.size(), kRecords + written + 1 + 4 * written);
}

// Any name that can stand in a directory can be created: the temporary
// name Create builds under, and every side file, stay within the limit.
TEST(LongNames, EveryNameThatOpensCanBeCreated) {
  TempDir dir;
  // A key buffer holds 255 bytes: such names go relative to the directory.
  std::string where = dir.path().string();
  where.push_back('\0');
  char answer[256] = {};
  ASSERT_EQ(BTRCALL(BOP_GET_DIRECTORY, nullptr, nullptr, nullptr, answer, sizeof answer - 1, 0), 0);
  ASSERT_EQ(BTRCALL(BOP_SET_DIRECTORY, nullptr, nullptr, nullptr, where.data(), static_cast<uint8_t>(where.size()), 0),
            0);
  for (const std::size_t length : {200u, 236u, 240u, 245u, 250u}) {
    SCOPED_TRACE("a name of " + std::to_string(length));
    const std::string path = std::string(length - 4, 'n') + ".btr";
    ASSERT_EQ(CreateFile(path, ledger::Spec(), BCREATE_NEW_ONLY), 0);
    Btr f(ledger::kLength);
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(f.Insert(LedgerRecord(1, 1)), 0);
    EXPECT_EQ(f.Op(BOP_GET_FIRST), 0);
    f.Close();
    EXPECT_EQ(CreateFile(path, ledger::Spec(), BCREATE_REPLACE), 0) << "replacing it";
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
  }
  BTRCALL(BOP_SET_DIRECTORY, nullptr, nullptr, nullptr, answer, sizeof answer - 1, 0);
}

// A file on a mount that is read-only, with and without the side files a
// writer left: read-only opens read it whole, normal opens say 46.
TEST(ReadOnlyMount, ReadOnlyOpensReadAndNormalOpensAreDenied) {
  for (const bool sideFiles : {true, false}) {
    SCOPED_TRACE(sideFiles ? "side files beside it" : "the file alone");
    SmallDisk disk("4m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a file system of our own here";
    const std::string path = disk.File("c.btr");
    MakeLedger(path);
    if (!sideFiles)
      for (const char *suffix : {"-wal", "-shm", "-lock"}) fs::remove(path + suffix);
    ASSERT_TRUE(disk.ReadOnly());

    Btr f(ledger::kLength);
    EXPECT_EQ(f.Open(path, BOPEN_NORMAL), BSTATUS_ACCESS_DENIED);
    EXPECT_EQ(f.Open(path, BOPEN_EXCLUSIVE), BSTATUS_ACCESS_DENIED);
    Btr g(ledger::kLength);
    ASSERT_EQ(g.Open(path, BOPEN_READ_ONLY), 0);
    uint32_t seen = 0;
    for (int16_t st = g.Op(BOP_GET_LAST, 1); st == 0; st = g.Op(BOP_GET_PREVIOUS, 1)) ++seen;
    EXPECT_EQ(seen, kRecords);
    ASSERT_EQ(f.Open(path, BOPEN_READ_ONLY), 0);
    EXPECT_EQ(f.Op(BOP_GET_FIRST), 0);
    EXPECT_EQ(f.Insert(LedgerRecord(kRecords + 1, 1)), BSTATUS_ACCESS_DENIED);
    std::vector<uint8_t> stat(512);
    uint32_t len = static_cast<uint32_t>(stat.size());
    EXPECT_EQ(BTRCALL(BOP_STAT, f.block, stat.data(), &len, f.key, 255, 0), 0);
    EXPECT_EQ(ledger::Load32(&stat[BSPEC_RECORD_COUNT]), kRecords);
    f.Close();
    g.Close();
    const Inventory inv = ReadLedger(path);
    EXPECT_EQ(inv.records.size(), kRecords);
    std::vector<std::string> problems;
    EXPECT_EQ(korvo::recmgr::CheckFile(path, &problems), 0);
    for (const char *suffix : {"-wal", "-shm"}) EXPECT_EQ(fs::exists(path + suffix), sideFiles) << suffix;
  }
}

#ifdef KORVO_TOOL
// What the other accounts run, where they can reach it: the build may lie in
// a directory only its owner may enter (a clone under `mktemp -d`). A
// directory of its own, open to all, holds the utility, the libraries of
// ours it loads (from the build, which the loader would not reach) and the
// company's description and sample.
class Runnable {
 public:
  Runnable() {
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    tool_ = Copy(KORVO_TOOL);
    json_ = Copy(KORVO_COMPANY_JSON);
    csv_ = Copy(KORVO_COMPANY_CSV);
    const fs::path build = fs::path(KORVO_TOOL).parent_path().parent_path().parent_path();
    FILE *ldd = popen(("ldd " + std::string(KORVO_TOOL) + " 2>/dev/null").c_str(), "r");
    char line[4096];
    while (ldd != nullptr && std::fgets(line, sizeof line, ldd) != nullptr) {
      // "\tlibkorvo-recmgr.so.1 => /path/to/build/.../libkorvo-recmgr.so.1 (0x...)"
      const std::string text(line);
      const std::size_t arrow = text.find("=> "), end = text.rfind(" (");
      if (arrow == std::string::npos || end == std::string::npos || end < arrow + 3) continue;
      const std::string lib = text.substr(arrow + 3, end - arrow - 3);
      const std::size_t name = text.find_first_not_of(" \t");
      if (lib.rfind(build.string() + "/", 0) == 0) Copy(lib, text.substr(name, text.find(' ', name) - name));
    }
    if (ldd != nullptr) pclose(ldd);
  }
  const fs::path &dir() const { return dir_.path(); }
  const std::string &tool() const { return tool_; }
  const std::string &json() const { return json_; }
  const std::string &csv() const { return csv_; }

 private:
  // Under its soname where the loader looks for one.
  std::string Copy(const std::string &from, const std::string &name = {}) {
    const fs::path to = dir_.path() / (name.empty() ? fs::path(from).filename() : fs::path(name));
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    return to.string();
  }
  TempDir dir_;
  std::string tool_, json_, csv_;
};

// Whether other accounts may pass every directory above `dir` to reach it.
bool OthersReach(const fs::path &dir) {
  for (fs::path p = dir.parent_path(); p != p.root_path(); p = p.parent_path())
    if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none) return false;
  return true;
}

// Runs the utility as another account; its exit status.
int RunAs(const Runnable &run, uid_t uid, const std::string &args) {
  const std::string cmd = "LD_LIBRARY_PATH=" + run.dir().string() + " setpriv --reuid=" + std::to_string(uid) +
                          " --regid=" + std::to_string(uid) + " --clear-groups " + run.tool() + " " + args +
                          " >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

uid_t OwnerOf(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class Accounts : public ::testing::Test {
 protected:
  static constexpr uid_t kOwner = 61001, kReader = 61002;
  void SetUp() override {
    if (geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "needs root and setpriv to act as two accounts";
    if (!OthersReach(run.dir()) || !OthersReach(dir.path()))
      GTEST_SKIP() << "other accounts cannot reach " << run.dir() << " or " << dir.path()
                   << ": a directory above them is closed to them (set TMPDIR to one they can enter)";
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    path = dir.File("c.btr");
    csv = dir.File("one.csv");
    std::ofstream(csv) << "Code,Name,Addr,City,State,Zip,Contact\nC9001,Late Arrival,1 Road,Town,OH,43000,Someone\n";
    fs::permissions(csv, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  int RunAs(uid_t uid, const std::string &args) const { return test::RunAs(run, uid, args); }
  Runnable run;
  TempDir dir;
  std::string path, csv;
};

// A reader of another account in a shared directory leaves nothing that
// keeps the owner from writing, and the side files stay the owner's.
TEST_F(Accounts, AReaderOfAnotherAccountNeverBlocksTheOwner) {
  ASSERT_EQ(RunAs(kOwner, "create " + path + " " + run.json()), 0);
  ASSERT_EQ(RunAs(kOwner, "import " + path + " " + run.csv()), 0);
  EXPECT_EQ(RunAs(kReader, "export " + path + " " + dir.File("by-reader.csv")), 0);
  EXPECT_EQ(RunAs(kReader, "stat " + path), 0);
  EXPECT_NE(RunAs(kReader, "import " + path + " " + csv), 0) << "the reader may not write";
  EXPECT_EQ(RunAs(kOwner, "import " + path + " " + csv), 0) << "the owner is kept from writing";
  for (const char *suffix : {"-wal", "-shm", "-lock"})
    if (fs::exists(path + suffix)) {
      EXPECT_EQ(OwnerOf(path + suffix), kOwner) << suffix;
    }
}

// Installed beside a program in a directory its users cannot write, with or
// without the side files, the file reads for them.
TEST_F(Accounts, AFileInAPlaceTheUserCannotWriteReads) {
  for (const bool sideFiles : {true, false}) {
    SCOPED_TRACE(sideFiles ? "side files beside it" : "the file alone");
    TempDir place;
    const std::string installed = place.File("c.btr");
    ASSERT_EQ(std::system((KORVO_TOOL " create " + installed + " " KORVO_COMPANY_JSON " >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((KORVO_TOOL " import " + installed + " " KORVO_COMPANY_CSV " >/dev/null").c_str()), 0);
    if (!sideFiles)
      for (const char *suffix : {"-wal", "-shm", "-lock"}) fs::remove(installed + suffix);
    fs::permissions(place.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(RunAs(kReader, "export " + installed + " " + dir.File("out.csv")), 0);
    EXPECT_EQ(RunAs(kReader, "stat " + installed), 0);
    EXPECT_EQ(RunAs(kReader, "check " + installed), 0);
    EXPECT_NE(RunAs(kReader, "import " + installed + " " + csv), 0);
    std::ifstream out(dir.File("out.csv"));
    std::size_t lines = 0;
    for (std::string line; std::getline(out, line);) ++lines;
    EXPECT_EQ(lines, 51u) << "the header and every record";
    fs::remove(dir.File("out.csv"));
  }
}
#endif

}  // namespace
}  // namespace korvo::test
