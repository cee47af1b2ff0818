#include "output_file.h"

#include "errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace korvo::tool {
namespace {

std::string Reason() { return std::strerror(errno); }

}  // namespace

OutputFile::OutputFile(std::string target, const RecordFile &input) : target_(std::move(target)) {
  if (input.IsFile(target_))
    throw ToolError(target_ + ": this is the file being read, " + input.path() +
                    "; the output needs another name");
  const std::filesystem::path path(target_);
  // Hidden and beside the target, so that the rename stays on one file system.
  const std::filesystem::path temp =
      path.parent_path() / ("." + path.filename().string() + ".korvo-XXXXXX");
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
  stream_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!stream_) {
    std::remove(temp_.c_str());
    throw ToolError(target_ + ": cannot write it");
  }
}

OutputFile::~OutputFile() {
  if (committed_) return;
  stream_.close();
  std::remove(temp_.c_str());
}

void OutputFile::Commit() {
  stream_.flush();
  if (!stream_) throw ToolError(target_ + ": cannot write it (is the disk full?)");
  stream_.close();
  if (stream_.fail()) throw ToolError(target_ + ": cannot write it (is the disk full?)");
  // The data must be on disk before the name points at it.
  const int fd = ::open(temp_.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) {
    const std::string reason = Reason();
    if (fd >= 0) ::close(fd);
    throw ToolError(target_ + ": cannot write it: " + reason);
  }
  ::close(fd);
  if (std::rename(temp_.c_str(), target_.c_str()) != 0)
    throw ToolError(target_ + ": cannot replace it: " + Reason());
  committed_ = true;
}

}  // namespace korvo::tool
