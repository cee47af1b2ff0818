/*
 * Defines fsync and link with C linkage; both consult the flags that Fail and Heal set, then
 * either return an error at once or pass the call on to the next definition in library order.
 */
#include "dir_sync_fault.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

namespace korvo::test::dir_sync {
namespace {

std::atomic<bool> g_failing{false};
std::atomic<bool> g_noLinks{false};
std::atomic<int> g_failed{0};

template <typename F>
F Real(const char *name) {
  // RTLD_NEXT searches past this object; a default lookup could find the wrapper itself, which
  // would then recurse without end.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void Fail(bool noLinks) {
  g_failed = 0;
  g_noLinks = noLinks;
  g_failing = true;
}

void Heal() {
  g_failing = false;
  g_noLinks = false;
}

int Failed() { return g_failed; }

}  // namespace korvo::test::dir_sync

using korvo::test::dir_sync::g_failed;
using korvo::test::dir_sync::g_failing;
using korvo::test::dir_sync::g_noLinks;

extern "C" int fsync(int fd) {
  static const auto real = korvo::test::dir_sync::Real<int (*)(int)>("fsync");
  struct stat st {};
  // Syncs of plain files still reach the real call.
  if (g_failing && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ++g_failed;
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int link(const char *from, const char *to) {
  static const auto real = korvo::test::dir_sync::Real<int (*)(const char *, const char *)>("link");
  if (g_noLinks) {
    errno = EPERM;
    return -1;
  }
  return real(from, to);
}
