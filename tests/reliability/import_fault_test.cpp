// `korvo import` on storage that fails: the Nth read, write or sync, or a
// full disk, for N = 1, 2, ... until the import gets through. A failed
// import exits 1 with a message and stores nothing; the file stays sound;
// importing again then works.
#include <gtest/gtest.h>

#include <filesystem>

#include "fault_vfs.h"
#include "inventory.h"
#include "korvo_in_process.h"

namespace korvo::test {
namespace {

using faults::Kind;

// Records in the file, counted along key 0.
int Count(const std::string &path) {
  Btr f(512);
  if (f.Open(path, BOPEN_READ_ONLY) != 0) return -1;
  int n = 0;
  for (int16_t st = f.Op(BOP_GET_FIRST); st == 0; st = f.Op(BOP_GET_NEXT)) ++n;
  return n;
}

class FailingImport : public ::testing::TestWithParam<Kind> {
 protected:
  void TearDown() override {
    faults::Disarm();
    faults::Uninstall();
  }
  TempDir dir;
};

TEST_P(FailingImport, NothingIsStoredAndTheFileStaysSound) {
  const std::string pristine = dir.File("pristine.btr"), work = dir.File("company.btr");
  ASSERT_EQ(Korvo({"create", pristine, KORVO_COMPANY_JSON}).rc, 0);
  int injected = 0, failures = 0, n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 2000);
    SCOPED_TRACE("fault at call " + std::to_string(n));
    for (const char *suffix : {"-wal", "-shm"}) std::filesystem::remove(work + suffix);
    std::filesystem::copy_file(pristine, work, std::filesystem::copy_options::overwrite_existing);
    faults::Install();
    faults::Arm(GetParam(), n, false);
    const Outcome run = Korvo({"import", work, KORVO_COMPANY_CSV});
    faults::Disarm();
    faults::Uninstall();
    const int fired = faults::Fired();
    injected += fired;
    ASSERT_EQ(CheckSound(work, false), std::vector<std::string>{});
    if (fired == 0) {
      ASSERT_EQ(run.rc, 0) << run.err;
      ASSERT_EQ(Count(work), 50);
      break;
    }
    if (run.rc == 0) {
      ASSERT_EQ(Count(work), 50) << "reported done";
      continue;
    }
    ++failures;
    ASSERT_EQ(run.rc, 1);
    ASSERT_NE(run.err.find("korvo: "), std::string::npos) << "a message: " << run.err;
    ASSERT_EQ(Count(work), 0) << "a failed import stored some records: " << run.err;
    ASSERT_EQ(Korvo({"import", work, KORVO_COMPANY_CSV}).rc, 0) << "the import again";
    ASSERT_EQ(Count(work), 50);
  }
  std::printf("import, %s: faults at calls 1..%d, %d failed the import, %d injected\n", faults::Name(GetParam()),
              n - 1, failures, injected);
}

INSTANTIATE_TEST_SUITE_P(Storage, FailingImport, ::testing::Values(Kind::Read, Kind::Write, Kind::Sync, Kind::Full),
                         [](const ::testing::TestParamInfo<Kind> &p) {
                           return std::string(p.param == Kind::Full ? "full" : faults::Name(p.param));
                         });

}  // namespace
}  // namespace korvo::test
