// An output file that appears whole or not at all: the data goes to a
// temporary file beside the target, which replaces the target only when
// Commit succeeds. Without Commit the temporary file is removed.
#ifndef KORVO_TOOL_OUTPUT_FILE_H
#define KORVO_TOOL_OUTPUT_FILE_H

#include <fstream>
#include <string>

namespace korvo::tool {

class OutputFile {
 public:
  explicit OutputFile(std::string target);  // throws ToolError
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  std::ostream &stream() { return stream_; }
  void Commit();  // throws ToolError

 private:
  std::string target_;
  std::string temp_;
  std::ofstream stream_;
  bool committed_ = false;
};

}  // namespace korvo::tool

#endif  // KORVO_TOOL_OUTPUT_FILE_H
