// Where export and save write. A regular file (or a link to one) appears
// whole or not at all: the data goes to a temporary file beside the real
// target, which replaces it only when Commit succeeds; without Commit the
// temporary file is removed. Anything else (a device, a FIFO, a terminal,
// an open descriptor's /proc or /dev/fd name, a link to one) is opened and
// written as it stands, streaming, and never replaced: a rename would put a
// regular file in place of /dev/null or of a pipe a reader waits on. "-" is
// standard output. The target is never the record file being read: the
// rename would put the output in place of the records.
#ifndef KORVO_TOOL_OUTPUT_FILE_H
#define KORVO_TOOL_OUTPUT_FILE_H

#include "record_file.h"

#include <fstream>
#include <ostream>
#include <string>

namespace korvo::tool {

class OutputFile {
 public:
  // Throws ToolError, naming both paths when `target` is `input` itself.
  OutputFile(std::string target, const RecordFile &input, std::ostream &standardOutput);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  std::ostream &stream() { return *stream_; }
  void Commit();  // throws ToolError

 private:
  void OpenTemporary(const std::string &real);

  std::string target_;   // as the user named it, for messages
  std::string renamed_;  // the regular file the temporary replaces; empty when written directly
  std::string temp_;
  std::ofstream file_;
  std::ostream *stream_;
  bool committed_ = false;
};

}  // namespace korvo::tool

#endif  // KORVO_TOOL_OUTPUT_FILE_H
