// UTF-8, the text of CSV files, one code point at a time: shared by the
// single-byte text of records and their UTF-16 text.
#ifndef KORVO_TOOL_UTF8_H
#define KORVO_TOOL_UTF8_H

#include <string>
#include <string_view>

namespace korvo::tool {

void AppendUtf8(std::string &out, char32_t c);

// The code point at text[*at], moving *at past it. Throws ValueError for
// malformed UTF-8, naming the byte.
char32_t NextUtf8(std::string_view text, std::size_t *at);

// "U+20AC", for messages.
std::string CodePointName(char32_t c);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_UTF8_H
