#include "create.h"

#include <fcntl.h>
#include <korvo/btrcall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "file.h"
#include "handles.h"

namespace korvo::recmgr {
namespace {

void RemoveDatabase(const std::string &path) {
  for (const char *suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
}

// Read without umask(2), which would change it for every thread meanwhile.
mode_t CurrentUmask() {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  unsigned mask = 022;
  if (f != nullptr) {
    char line[128];
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(f);
  }
  return static_cast<mode_t>(mask);
}

void SyncDirectory(const std::string &dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

int16_t CreateFile(const std::string &path, const FileSpec &spec, bool replace) {
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && !replace) return BSTATUS_FILE_EXISTS;
  if (exists && S_ISDIR(st.st_mode)) return BSTATUS_CREATE_IO;

  const int lock = LockForReplace(path);
  if (lock == -1) return BSTATUS_FILE_IN_USE;
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) close(fd);
    }
  } unlock{lock};

  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = dir + "/." + base + ".new-XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  const int fd = mkstemp(temp.data());
  if (fd < 0) return errno == ENOSPC ? int16_t{BSTATUS_DISK_FULL} : int16_t{BSTATUS_CREATE_IO};
  // mkstemp makes the file private; the new file gets the mode a plain
  // creation would give it, or the mode of the file it replaces.
  fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask()));
  close(fd);
  const std::string tempPath(temp.data());

  if (const int16_t made = File::CreateAt(tempPath, spec)) {
    RemoveDatabase(tempPath);
    return made;
  }
  // The old file's journal must not be taken for the new file's.
  for (const char *suffix : {"-wal", "-shm"}) unlink((path + suffix).c_str());
  if (rename(tempPath.c_str(), path.c_str()) != 0) {
    RemoveDatabase(tempPath);
    return BSTATUS_CREATE_IO;
  }
  SyncDirectory(dir);
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
