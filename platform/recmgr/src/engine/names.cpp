#include "engine/names.h"

#include <korvo/btrcall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "backend/location.h"

namespace korvo::recmgr {
namespace {

// The directory the last Set Directory stored; empty before any.
std::string &StoredDirectory() {
  static std::string dir;
  return dir;
}

std::string WorkingDirectory() {
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return ".";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

std::string Join(const std::string &dir, const std::string &name) {
  if (name.empty() || name.front() == '/' || IsServerLocation(name)) return name;
  if (IsServerLocation(dir)) return JoinLocation(dir, name);
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + '/' + name;
}

// Drops ".", repeated and trailing '/' and each ".." with the name before it,
// by the text alone: a link stays as the caller named it, as a shell's cd
// keeps it, and relative Set Directory calls cannot pile up "../x/./" until
// the directory no longer fits a key buffer.
std::string Normalised(const std::string &path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // the root's parent is the root
    }
    parts.push_back(std::move(part));
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "/" : "") + parts[i];
  return out.empty() ? "." : out;
}

bool IsDirectory(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
  return StoredDirectory().empty() ? WorkingDirectory() : StoredDirectory();
}

std::string ResolveFileName(const std::string &name) {
  if (name.empty()) return {};
  return Join(CurrentDirectory(), name);
}

int16_t SetCurrentDirectory(const std::string &dir) {
  if (dir.empty()) return BSTATUS_DIRECTORY;
  const std::string full = Join(CurrentDirectory(), dir);
  if (IsServerLocation(full)) {
    // A database server's location: checked as a URI, never reached here.
    std::string canonical;
    if (const int16_t st = CheckLocation(full, &canonical)) return st;
    StoredDirectory() = canonical;
    return BSTATUS_SUCCESS;
  }
  const std::string normalised = Normalised(full);
  // The path as named must lead somewhere ("missing/.." does not), and so
  // must the shorter spelling that is kept.
  if (!IsDirectory(full) || !IsDirectory(normalised)) return BSTATUS_DIRECTORY;
  StoredDirectory() = normalised;
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
