// Moving the variable part of a variable-length record between its bytes
// and its CSV cell (UTF-8):
//
//   text   Windows-1252 bytes as text, every byte kept (as fields' text)
//   bytes  two hexadecimal digits per byte, lowercase on export; import
//          takes either case
//
// An empty cell is an empty variable part.
#ifndef KORVO_TOOL_VARIABLE_PART_H
#define KORVO_TOOL_VARIABLE_PART_H

#include "description.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvo::tool {

// The cell's bytes, to go after the fixed record. Throws ValueError for
// malformed UTF-8, text that Windows-1252 cannot hold, or anything but
// pairs of hexadecimal digits.
std::string StoreVariablePart(const VariableDesc &variable, std::string_view cell);

// The bytes as the CSV cell.
std::string LoadVariablePart(const VariableDesc &variable, std::span<const uint8_t> bytes);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_VARIABLE_PART_H
