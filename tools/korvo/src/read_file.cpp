#include "read_file.h"

#include "errors.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace korvo::tool {

std::string ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(path + ": cannot read it: " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ToolError(path + ": cannot read it");
  return text.str();
}

}  // namespace korvo::tool
