/*
 * A file or standard input is read to its end into one string, byte for byte.
 */
#include "read_file.h"

#include "errors.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace korvo::tool {

std::string ReadWholeFile(const std::string &path, std::istream &standardInput) {
  std::ifstream file;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) throw ToolError(path + ": cannot read it: " + std::strerror(errno));
  }
  std::istream &in = path == "-" ? standardInput : file;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty input is no error: bad() reports only a failed read, so it yields an empty string.
  if (in.bad()) throw ToolError((path == "-" ? std::string("<stdin>") : path) + ": cannot read it");
  return text.str();
}

}  // namespace korvo::tool
