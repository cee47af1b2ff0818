// The --key option of export and save.
#ifndef KORVO_TOOL_KEY_CHOICE_H
#define KORVO_TOOL_KEY_CHOICE_H

#include "errors.h"
#include "file_spec.h"

#include <string>

namespace korvo::tool {

inline void CheckKeyNumber(const std::string &path, const FileStat &stat, int key) {
  const auto keys = static_cast<int>(stat.layout.keys.size());
  if (key < 0 || key >= keys)
    throw ToolError(path + ": there is no key " + std::to_string(key) + "; its keys are 0 to " +
                    std::to_string(keys - 1));
}

}  // namespace korvo::tool

#endif  // KORVO_TOOL_KEY_CHOICE_H
