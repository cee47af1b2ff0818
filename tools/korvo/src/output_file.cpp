#include "output_file.h"

#include "errors.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace korvo::tool {
namespace {

std::string Reason() { return std::strerror(errno); }

std::string DirectoryOf(const std::string &path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

// The regular file a temporary should replace, with every link on the way
// followed, or nothing when the output is to be written where it stands.
// A link in /proc (/proc/self/fd/1, reached from /dev/stdout) names an open
// descriptor, not a place: its file, even a regular one, is the shell's
// redirection and is appended to, never renamed over.
std::optional<std::string> RegularTarget(const std::string &target) {
  std::string path = target;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;  // a new file, made through the temporary
      throw ToolError(target + ": cannot write it: " + Reason());
    }
    if (!S_ISLNK(st.st_mode)) return S_ISREG(st.st_mode) ? std::optional(path) : std::nullopt;
    struct statfs fs {};
    if (::statfs(DirectoryOf(path).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) return std::nullopt;
    std::vector<char> link(PATH_MAX);
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size())
      throw ToolError(target + ": cannot write it: " + Reason());
    const std::string next(link.data(), static_cast<std::size_t>(n));
    path = next.front() == '/' ? next : DirectoryOf(path) + "/" + next;
  }
  throw ToolError(target + ": cannot write it: " + std::strerror(ELOOP));
}

}  // namespace

OutputFile::OutputFile(std::string target, const RecordFile &input, std::ostream &standardOutput)
    : target_(std::move(target)), stream_(&standardOutput) {
  if (target_ == "-") return;
  if (input.IsFile(target_))
    throw ToolError(target_ + ": this is the file being read, " + input.path() +
                    "; the output needs another name");
  if (const std::optional<std::string> real = RegularTarget(target_)) {
    OpenTemporary(*real);
    return;
  }
  // Appending: through /dev/stdout to a file the shell opened with >> or
  // after other output, writing from the start would overwrite what is there.
  file_.open(target_, std::ios::binary | std::ios::app);
  if (!file_) throw ToolError(target_ + ": cannot write it: " + Reason());
  stream_ = &file_;
}

void OutputFile::OpenTemporary(const std::string &real) {
  renamed_ = real;
  const std::filesystem::path path(real);
  // Hidden and beside the target, so that the rename stays on one file system.
  const std::filesystem::path temp = path.parent_path() / ("." + path.filename().string() + ".korvo-XXXXXX");
  const std::string pattern = temp.string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw ToolError(target_ + ": cannot write it: " + Reason());
  temp_ = name.data();
  // mkstemp makes the file private; the output gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  file_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!file_) {
    std::remove(temp_.c_str());
    throw ToolError(target_ + ": cannot write it");
  }
  stream_ = &file_;
}

OutputFile::~OutputFile() {
  if (committed_ || temp_.empty()) return;
  file_.close();
  std::remove(temp_.c_str());
}

void OutputFile::Commit() {
  const std::string failed = target_ == "-" ? "cannot write to standard output" : target_ + ": cannot write it";
  stream_->flush();
  if (!*stream_) throw ToolError(failed + (temp_.empty() ? "" : " (is the disk full?)"));
  if (temp_.empty()) {
    if (file_.is_open()) file_.close();
    if (file_.fail()) throw ToolError(failed);
    committed_ = true;
    return;
  }
  file_.close();
  if (file_.fail()) throw ToolError(failed + " (is the disk full?)");
  // The data must be on disk before the name points at it.
  const int fd = ::open(temp_.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) {
    const std::string reason = Reason();
    if (fd >= 0) ::close(fd);
    throw ToolError(failed + ": " + reason);
  }
  ::close(fd);
  if (std::rename(temp_.c_str(), renamed_.c_str()) != 0)
    throw ToolError(target_ + ": cannot replace it: " + Reason());
  committed_ = true;
}

}  // namespace korvo::tool
