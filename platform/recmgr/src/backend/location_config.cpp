/*
 * Redirects a disk path by matching its directory against a table parsed from the user's
 * configuration. MappedName gets the table from Current on each call, which stats the file and
 * parses it again only when its path or stamp differs from the cached one. Configured and
 * requested directories both go through RealDirectory, so links and relative spellings of an
 * existing directory compare equal.
 */
#include "backend/location_config.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "backend/postgres/server_name.h"

namespace korvo::recmgr {
namespace {

// An empty or relative XDG_CONFIG_HOME falls through to HOME; an empty result counts as no
// configuration.
std::string ConfigPath() {
  if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/korvo/locations.conf";
  if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::string(home) + "/.config/korvo/locations.conf";
  return {};
}

// Dropping the carriage return too lets a file with CRLF line ends parse alike.
std::string Trimmed(const std::string &s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The directory as the file system knows it, or as written when it is not there.
std::string RealDirectory(const std::string &dir) {
  char buf[PATH_MAX];
  std::string d = realpath(dir.c_str(), buf) != nullptr ? std::string(buf) : dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

// A directory on disk to map to: absolute, or under the home directory
// ("~/..."), so that one line serves every user's own configuration.
bool LocalTarget(const std::string &written, std::string *out) {
  std::string d = written;
  if (d == "~" || d.rfind("~/", 0) == 0) {
    const char *home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return false;
    d = std::string(home) + d.substr(1);
  }
  // With HOME=/home/u, "~/data/" ends as "/home/u/data"; "~other/x" is not expanded and fails
  // here.
  if (d.empty() || d.front() != '/') return false;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  *out = d;
  return true;
}

struct Config {
  std::string path;
  struct timespec mtime {};
  ino_t inode = 0;
  // Negative while no file has been read, so a file that stays absent matches the cache.
  off_t size = -1;
  std::vector<std::pair<std::string, std::string>> map;  // directory, location
};

// The reference is to the one shared table, which a later call may refill in place.
const Config &Current() {
  static Config *c = new Config;
  const std::string path = ConfigPath();
  struct stat st {};
  const bool there = !path.empty() && stat(path.c_str(), &st) == 0;
  const bool same = path == c->path && (there ? st.st_ino == c->inode && st.st_size == c->size &&
                                                    st.st_mtim.tv_sec == c->mtime.tv_sec &&
                                                    st.st_mtim.tv_nsec == c->mtime.tv_nsec
                                              : c->size < 0);
  if (same) return *c;
  *c = Config{};
  c->path = path;
  if (!there) return *c;
  // The stamp predates the read, so a write between the two differs from it at the next call.
  c->inode = st.st_ino;
  c->size = st.st_size;
  c->mtime = st.st_mtim;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = Trimmed(line);
    if (t.empty() || t.front() == '#') continue;
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string dir = Trimmed(t.substr(0, eq));
    const std::string to = Trimmed(t.substr(eq + 1));
    std::string location;
    if (dir.empty() || dir.front() != '/') continue;
    if (pg::IsServerName(to) ? pg::CheckServerLocation(to, &location) != 0 : !LocalTarget(to, &location)) continue;
    c->map.emplace_back(RealDirectory(dir), location);
  }
  return *c;
}

}  // namespace

std::string MappedName(const std::string &path) {
  const Config &c = Current();
  if (c.map.empty()) return path;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return path;
  const std::string dir = RealDirectory(slash == 0 ? "/" : path.substr(0, slash));
  // The first matching line wins when a directory is listed twice. Targets on disk carry no
  // trailing slash except "/", which is emptied to avoid "//name".
  for (const auto &[from, to] : c.map)
    if (from == dir)
      return pg::IsServerName(to) ? pg::JoinServerName(to, path.substr(slash + 1))
                                  : (to == "/" ? "" : to) + "/" + path.substr(slash + 1);
  return path;
}

}  // namespace korvo::recmgr
