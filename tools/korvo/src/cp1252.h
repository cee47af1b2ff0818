// Windows-1252, the single-byte text of records, and UTF-8, the text of
// CSV files. The five bytes that Windows-1252 leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) stand for the control characters of the same number, as
// Windows itself maps them, so that every byte survives export and import.
#ifndef KORVO_TOOL_CP1252_H
#define KORVO_TOOL_CP1252_H

#include <string>
#include <string_view>

namespace korvo::tool {

std::string Cp1252ToUtf8(std::string_view bytes);

// Throws ValueError for malformed UTF-8 or a character that Windows-1252
// cannot hold.
std::string Utf8ToCp1252(std::string_view text);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_CP1252_H
