// The owner's name of files that have one (Set Owner): read from a file
// named by --owner-file, or asked on the terminal without echo; never taken
// from the command line, where other users' process lists would show it.
#ifndef KORVO_TOOL_OWNER_NAME_H
#define KORVO_TOOL_OWNER_NAME_H

#include <string>

namespace korvo::tool {

// Where this run takes the name from: `file` (empty: the terminal). Forgets
// a name read before.
void UseOwnerSource(const std::string &file);

// Whether a name was given by file: then every open passes it.
bool OwnerFileGiven();

// The name (1 to 8 bytes), read once per run. Throws ToolError naming
// `forFile` when there is none to be had (no --owner-file and no terminal)
// or it is not 1 to 8 bytes.
std::string OwnerName(const std::string &forFile);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_OWNER_NAME_H
