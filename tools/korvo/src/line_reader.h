// Lines typed at korvo sql's prompt, with line editing and history on a
// terminal (libedit), or read from a stream without a prompt.
#ifndef KORVO_TOOL_LINE_READER_H
#define KORVO_TOOL_LINE_READER_H

#include <istream>
#include <memory>
#include <optional>
#include <string>

namespace korvo::tool {

class LineReader {
 public:
  virtual ~LineReader() = default;
  // The next line without its end, or nothing at the end of the input.
  // `more`: the line goes on a statement begun before it.
  virtual std::optional<std::string> Read(bool more) = 0;
};

// Standard input and output, which must be a terminal.
std::unique_ptr<LineReader> TerminalLineReader();
std::unique_ptr<LineReader> StreamLineReader(std::istream &in);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_LINE_READER_H
