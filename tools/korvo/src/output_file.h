// An output file that appears whole or not at all: the data goes to a
// temporary file beside the target, which replaces the target only when
// Commit succeeds. Without Commit the temporary file is removed. The
// target is never the record file being read: the rename would put the
// output in place of the records.
#ifndef KORVO_TOOL_OUTPUT_FILE_H
#define KORVO_TOOL_OUTPUT_FILE_H

#include "record_file.h"

#include <fstream>
#include <string>

namespace korvo::tool {

class OutputFile {
 public:
  // Throws ToolError, naming both paths when `target` is `input` itself.
  OutputFile(std::string target, const RecordFile &input);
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
