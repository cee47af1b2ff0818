// The directory of the running executable, where the program looks for its
// files.
#ifndef KORVO_TOOLKIT_EXE_DIR_H
#define KORVO_TOOLKIT_EXE_DIR_H

#include <optional>
#include <string>
#include <string_view>

namespace korvo::toolkit {

// The directory part of an executable's full path, in the file system's own
// bytes: everything up to the last '/', without that '/' unless it is the
// root itself or follows another '/'. A path without '/' gives "".
std::string DirectoryOf(std::string_view executablePath);

// DirectoryOf the running executable (or the override below, when set).
std::string ExecutableDirectory();

// For tests only: makes ExecutableDirectory answer `directory` instead, so a
// test can point the program at a temporary folder. nullopt restores the
// real answer.
void SetExecutableDirectoryOverride(std::optional<std::string> directory);

}  // namespace korvo::toolkit

#endif  // KORVO_TOOLKIT_EXE_DIR_H
