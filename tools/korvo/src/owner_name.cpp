/*
 * The owner's name is fetched at most once per run and handed to whatever opens a file that needs
 * it. One process-wide record holds the chosen source and the name once accepted, so
 * UseOwnerSource has to run before the first OwnerName, and calling it again drops the remembered
 * name.
 */
#include "owner_name.h"

#include "errors.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <optional>

namespace korvo::tool {
namespace {

constexpr std::size_t kMostName = 8;

struct Source {
  std::string file;
  std::optional<std::string> name;
};

Source &Current() {
  static Source s;
  return s;
}

// A file saved with CR LF still gives the bare name: "abc\r" becomes "abc".
std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// One line from the terminal with its echo off, restored on every path.
std::optional<std::string> AskTerminal(const std::string &forFile) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  termios before{};
  const bool terminal = ::tcgetattr(fd, &before) == 0;
  if (terminal) {
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  const std::string prompt = "Owner name of " + forFile + ": ";
  // After a failed or short prompt nothing is read, but the terminal settings are still restored
  // before returning.
  bool ok = ::write(fd, prompt.data(), prompt.size()) == static_cast<ssize_t>(prompt.size());
  std::string line;
  char c = 0;
  while (ok && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  if (terminal) ::tcsetattr(fd, TCSAFLUSH, &before);
  ok = ::write(fd, "\n", 1) == 1 && ok;
  ::close(fd);
  if (!ok) return std::nullopt;
  return WithoutLineEnd(line);
}

}  // namespace

void UseOwnerSource(const std::string &file) { Current() = Source{file, std::nullopt}; }

bool OwnerFileGiven() { return !Current().file.empty(); }

std::string OwnerName(const std::string &forFile) {
  Source &s = Current();
  if (s.name) return *s.name;
  std::optional<std::string> name;
  if (!s.file.empty()) {
    std::ifstream in(s.file, std::ios::binary);
    std::string line;
    // An empty file fails here, while one whose first line is blank gets through and is refused by
    // the length check below.
    if (!in || !std::getline(in, line)) throw ToolError(s.file + ": cannot read the owner's name from it");
    name = WithoutLineEnd(line);
  } else {
    name = AskTerminal(forFile);
    if (!name)
      throw ToolError(forFile + ": the file has an owner: give its name in a file with --owner-file "
                      "(there is no terminal to ask on)");
  }
  if (name->empty() || name->size() > kMostName || name->find('\0') != std::string::npos)
    throw ToolError(forFile + ": the owner's name must be 1 to 8 bytes");
  // Only a name that passed the check is remembered; after a throw the next call starts afresh.
  s.name = name;
  return *name;
}

}  // namespace korvo::tool
