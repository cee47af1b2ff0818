// The --key option of export and save.
#ifndef KORVO_TOOL_KEY_CHOICE_H
#define KORVO_TOOL_KEY_CHOICE_H

#include "errors.h"
#include "file_spec.h"

#include <string>

namespace korvo::tool {

// Keys keep their numbers when one is dropped: the file's keys may have gaps.
// The key a walk over the file goes along: `key`, or in a file without keys
// the order of positions (-1).
inline int PathOf(const FileStat &stat, int key) { return stat.key_numbers.empty() ? -1 : key; }

inline void CheckKeyNumber(const std::string &path, const FileStat &stat, int key) {
  if (stat.key_numbers.empty()) return;  // a file without keys: read in physical order (PathOf)
  const auto keys = static_cast<int>(stat.layout.keys.size());
  bool found = false;
  bool gaps = false;
  for (std::size_t k = 0; k < stat.key_numbers.size(); ++k) {
    found = found || stat.key_numbers[k] == key;
    gaps = gaps || stat.key_numbers[k] != static_cast<int>(k);
  }
  if (found) return;
  std::string known;
  for (const int n : stat.key_numbers) known += (known.empty() ? "" : ", ") + std::to_string(n);
  throw ToolError(path + ": there is no key " + std::to_string(key) + "; its keys are " +
                  (gaps ? known : "0 to " + std::to_string(keys - 1)));
}

}  // namespace korvo::tool

#endif  // KORVO_TOOL_KEY_CHOICE_H
