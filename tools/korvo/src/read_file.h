// Whole small input files (descriptions).
#ifndef KORVO_TOOL_READ_FILE_H
#define KORVO_TOOL_READ_FILE_H

#include <istream>
#include <string>

namespace korvo::tool {

// The bytes of the file at `path`, or of `standardInput` when `path` is
// "-"; throws ToolError naming it.
std::string ReadWholeFile(const std::string &path, std::istream &standardInput);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_READ_FILE_H
