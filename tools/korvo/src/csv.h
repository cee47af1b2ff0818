// CSV as RFC 4180 has it: comma-separated values, double quotes around
// values that hold commas, quotes or line breaks, a doubled quote for a
// quote. The reader also takes LF or CR alone as a line break, skips a
// UTF-8 byte order mark at the start and skips empty lines; every row knows
// the line it starts on. The writer ends rows with CR LF.
#ifndef KORVO_TOOL_CSV_H
#define KORVO_TOOL_CSV_H

#include <cstddef>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvo::tool {

struct CsvRow {
  std::vector<std::string> cells;
  std::size_t line = 0;  // 1-based line on which the row starts
};

class CsvError : public std::runtime_error {
 public:
  CsvError(std::size_t line, const std::string &message)
      : std::runtime_error(message), line_(line) {}
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

class CsvReader {
 public:
  explicit CsvReader(std::istream &in) : buf_(in.rdbuf()) {}

  // Reads the next row into `row`; false at the end of the input. Throws
  // CsvError for a malformed row.
  bool Next(CsvRow &row);

 private:
  int Peek();
  int Get();
  // Consumes a line break that starts with `c` (already read).
  void EndLine(int c);
  void ReadQuoted(std::string &cell);
  void ReadPlain(std::string &cell);

  std::streambuf *buf_;
  std::size_t line_ = 1;
  bool started_ = false;
};

// Writes one row, quoting where needed, ended by CR LF.
void WriteCsvRow(std::ostream &out, const std::vector<std::string> &cells);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_CSV_H
