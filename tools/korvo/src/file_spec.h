// The record manager's file specification (the data buffer of Create and
// Stat), built from a description and read back from Stat.
#ifndef KORVO_TOOL_FILE_SPEC_H
#define KORVO_TOOL_FILE_SPEC_H

#include "description.h"

#include <cstdint>
#include <span>
#include <vector>

namespace korvo::tool {

// The file part, then one segment part per key segment; keys numbered
// other than 0, 1, 2, ... carry their numbers (BKEY_MANUAL_NUMBER).
std::vector<uint8_t> BuildFileSpec(const Description &description);

// What Stat tells about a file: its layout (without fields; a variable part
// without a name), the number of
// records and, per key, the number of distinct values.
struct FileStat {
  Description layout;
  uint32_t record_count = 0;
  std::vector<uint32_t> distinct_values;
  // Each key's number, as layout.keys[k].number: 0, 1, 2, ... unless keys
  // were dropped or made with numbers of their own.
  std::vector<int> key_numbers;
};

// Reads what Stat returned in `spec`. Throws ToolError when the bytes do not
// hold a whole file specification.
FileStat ParseStat(std::span<const uint8_t> spec);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_FILE_SPEC_H
