// Key numbers given on the command line: export's and save's --key, index drop's N.
#ifndef KORVO_TOOL_KEY_CHOICE_H
#define KORVO_TOOL_KEY_CHOICE_H

#include "errors.h"
#include "file_spec.h"

#include <algorithm>
#include <optional>
#include <string>

namespace korvo::tool {

// What --key holds when it is not given.
inline constexpr int kLowestKey = -1;

// Throws unless the file has key `key`. Keys keep their numbers when one
// is dropped: the file's keys may have gaps, and key 0 may be gone. A
// number the file lacks is a failure (exit 1), not wrong usage: the command
// line alone cannot tell.
inline void RequireKey(const std::string &path, const FileStat &stat, int key) {
  const std::vector<int> &numbers = stat.key_numbers;
  if (std::find(numbers.begin(), numbers.end(), key) != numbers.end()) return;
  std::string known;
  for (const int n : numbers) known += (known.empty() ? "" : ", ") + std::to_string(n);
  throw ToolError(path + ": it has no key " + std::to_string(key) +
                  (numbers.empty() ? " (it has no keys)" : " (its keys: " + known + ")"));
}

// The key to read along: `key`, or the file's lowest with kLowestKey; none
// (the order of positions) for a file without keys.
inline std::optional<int> ChooseKey(const std::string &path, const FileStat &stat, int key) {
  const std::vector<int> &numbers = stat.key_numbers;
  if (key == kLowestKey) {
    if (numbers.empty()) return std::nullopt;
    return *std::min_element(numbers.begin(), numbers.end());
  }
  RequireKey(path, stat, key);
  return key;
}

}  // namespace korvo::tool

#endif  // KORVO_TOOL_KEY_CHOICE_H
