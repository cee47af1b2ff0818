/*
 * Offers two sources of lines behind LineReader, an editing terminal and a plain stream, each made
 * by its factory function at the end.
 */
#include "line_reader.h"

#include <editline/readline.h>

#include <cstdlib>

namespace korvo::tool {
namespace {

class Terminal : public LineReader {
 public:
  std::optional<std::string> Read(bool more) override {
    char *line = readline(more ? "   ...> " : "korvo> ");
    if (line == nullptr) return std::nullopt;
    std::string text = line;
    // readline allocates the line with malloc and leaves freeing it to the caller.
    std::free(line);
    if (text.find_first_not_of(" \t") != std::string::npos) add_history(text.c_str());
    return text;
  }
};

class Stream : public LineReader {
 public:
  explicit Stream(std::istream &in) : in_(in) {}
  std::optional<std::string> Read(bool) override {
    std::string line;
    if (!std::getline(in_, line)) return std::nullopt;
    // Lines ending in CR LF lose the CR too, which getline leaves in place.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  // Held by reference: the stream must outlive the reader.
  std::istream &in_;
};

}  // namespace

std::unique_ptr<LineReader> TerminalLineReader() { return std::make_unique<Terminal>(); }
std::unique_ptr<LineReader> StreamLineReader(std::istream &in) { return std::make_unique<Stream>(in); }

}  // namespace korvo::tool
