/*
 * Chooses the conversion by the same test on the variable part's kind in both directions, so a
 * cell goes back through the counterpart of what produced it.
 */
#include "variable_part.h"

#include "cp1252.h"
#include "hex.h"

namespace korvo::tool {

std::string StoreVariablePart(const VariableDesc &variable, std::string_view cell) {
  if (variable.kind == VariableDesc::Kind::Text) return Utf8ToCp1252(cell);
  return FromHex(cell);
}

std::string LoadVariablePart(const VariableDesc &variable, std::span<const uint8_t> bytes) {
  if (variable.kind == VariableDesc::Kind::Text)
    return Cp1252ToUtf8(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  return ToHex(bytes);
}

}  // namespace korvo::tool
