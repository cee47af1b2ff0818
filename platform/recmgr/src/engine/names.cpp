#include "engine/names.h"

#include <korvo/btrcall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace korvo::recmgr {
namespace {

std::string &SetDirectory() {
  static std::string dir;  // empty until the first Set Directory
  return dir;
}

std::string WorkingDirectory() {
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return ".";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

std::string Join(const std::string &dir, const std::string &name) {
  if (name.empty() || name.front() == '/') return name;
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + '/' + name;
}

}  // namespace

std::string TextFromKeyBuffer(const void *key, uint8_t keyLength, bool trimBlanks) {
  if (key == nullptr) return {};
  const auto *p = static_cast<const char *>(key);
  std::size_t n = 0;
  while (n < keyLength && p[n] != '\0') ++n;
  if (trimBlanks) {
    while (n > 0 && p[n - 1] == ' ') --n;
  }
  return std::string(p, n);
}

std::string CurrentDirectory() {
  return SetDirectory().empty() ? WorkingDirectory() : SetDirectory();
}

std::string ResolveFileName(const std::string &name) {
  if (name.empty()) return {};
  return Join(CurrentDirectory(), name);
}

int16_t SetCurrentDirectory(const std::string &dir) {
  if (dir.empty()) return BSTATUS_DIRECTORY;
  const std::string full = Join(CurrentDirectory(), dir);
  struct stat st {};
  if (stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return BSTATUS_DIRECTORY;
  SetDirectory() = full;
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
