// A process that forks while another of its threads is inside a call: the
// child's calls work, its blocks start closed as after Reset, and what it
// writes reaches the file; the parent goes on as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "busy_reader.h"
#include "company_fixture.h"

namespace korvo::test {
namespace {

constexpr int kForks = 40;
// How often the parent looks for the child's end before it calls it hung:
// a child does a few calls, so the bound only has to be beyond any load.
constexpr int kPolls = 6000;  // of 10 ms

std::string ChildCode(int i) { return "K" + std::to_string(i); }

// What a child does; its exit status names the first step that failed.
int ChildCalls(const std::string &path, Btr &inherited, int i) {
  uint8_t version[5] = {};
  uint32_t length = sizeof version;
  if (BTRCALL(BOP_VERSION, nullptr, version, &length, nullptr, 0, 0) != 0 || length != 5) return 1;
  if (inherited.Op(BOP_GET_FIRST) != BSTATUS_NO_OPEN) return 2;
  Btr own(kRecLen);
  if (own.Open(path) != 0) return 3;
  if (GetC1(own) != 0 || own.record.back() != 1) return 4;
  if (own.Insert(Rec(ChildCode(i), "child", ChildCode(i), 9)) != 0) return 5;
  if (own.Close() != 0) return 6;
  return 0;
}

// Its exit status, or -1 when it was still running after kPolls looks (it
// is killed then).
int AwaitChild(pid_t pid) {
  for (int poll = 0; poll < kPolls; ++poll) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

using Fork = CompanyFile;

TEST_F(Fork, AChildCallsWhileAnotherThreadIsInsideACall) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's allocator takes no lock around fork: a child forked
  // while the other thread was inside malloc waits for that thread's lock
  // forever, in its first allocation, whatever the record manager does.
  GTEST_SKIP() << "malloc after fork of a threaded process hangs under AddressSanitizer";
#endif
  {
    BusyReader reader(path, GetC1);
    for (int i = 0; i < kForks; ++i) {
      reader.Await(1);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) _exit(ChildCalls(path, *f, i));
      const int status = AwaitChild(pid);
      ASSERT_NE(status, -1) << "fork " << i << ": the child's calls never returned";
      ASSERT_EQ(status, 0) << "fork " << i << ": the child failed at step " << status;
    }
    EXPECT_FALSE(reader.failed());
  }
  for (int i = 0; i < kForks; ++i) EXPECT_EQ(f->Seek(BOP_GET_EQUAL, LStr(ChildCode(i), 6)), 0) << ChildCode(i);
  EXPECT_EQ(f->Insert(Rec("P1", "parent", "P1", 7)), 0) << "the parent's block still writes";
}

// What the parent held when it forked ends when the parent ends it, also
// while the child lives on: an exclusive open and a record lock.
TEST_F(Fork, TheParentsHoldsEndWhenTheParentEndsThemWhileTheChildLives) {
  const std::string other = dir.File("other.btr");
  ASSERT_EQ(CreateFile(other, CompanyLikeSpec()), 0);
  Btr alone(kRecLen);
  ASSERT_EQ(alone.Open(other, BOPEN_EXCLUSIVE), 0);
  constexpr uint16_t kLock = BOP_GET_EQUAL + BOP_LOCK_SINGLE_NOWAIT;
  ASSERT_EQ(f->Seek(kLock, LStr("C1", 6)), 0);
  int up[2], go[2];  // the child says it runs (past fork's handlers), then waits for the go
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char c = 0;
    _exit(write(up[1], "r", 1) == 1 && read(go[0], &c, 1) == 1 ? 0 : 1);
  }
  close(up[1]);
  close(go[0]);
  char ready = 0;
  ASSERT_EQ(read(up[0], &ready, 1), 1);
  close(up[0]);
  ASSERT_EQ(alone.Close(), 0);
  ASSERT_EQ(f->Close(), 0);
  Btr again(kRecLen), locker(kRecLen);
  EXPECT_EQ(again.Open(other, BOPEN_EXCLUSIVE), 0) << "the exclusive open is still held";
  ASSERT_EQ(locker.Open(path), 0);
  EXPECT_EQ(locker.Seek(kLock, LStr("C1", 6)), 0) << "the record is still locked";
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  EXPECT_EQ(AwaitChild(pid), 0);
}

}  // namespace
}  // namespace korvo::test
