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

// Whether key `key` of the file is a null key, which holds only some records.
inline bool LeavesRecordsOut(const FileStat &stat, int key) {
  for (const KeyDesc &k : stat.layout.keys)
    if (k.number == key) return k.null != NullKind::None;
  return false;
}

// The key to read along: `key`, or with kLowestKey the file's lowest that
// holds every record (a null key does not); none (the order of positions)
// for a file without such a key.
inline std::optional<int> ChooseKey(const std::string &path, const FileStat &stat, int key) {
  if (key == kLowestKey) {
    std::optional<int> lowest;
    for (const int n : stat.key_numbers)
      if (!LeavesRecordsOut(stat, n) && (!lowest || n < *lowest)) lowest = n;
    return lowest;
  }
  RequireKey(path, stat, key);
  return key;
}

// What to say when the key read along leaves records out.
inline std::string LeftOutWarning(const std::string &path, int key) {
  return path + ": key " + std::to_string(key) +
         " is a null key: the records it leaves out are not written";
}

}  // namespace korvo::tool

#endif  // KORVO_TOOL_KEY_CHOICE_H
