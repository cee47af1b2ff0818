/*
 * Reads CSV row by row from a stream buffer, and writes rows with quotes where a value needs them.
 * Next drives the reading: the cell readers stop in front of the separator, which Next then takes
 * to decide whether the row goes on. The line count moves along with the input, as rows and errors
 * are named by it.
 */
#include "csv.h"

namespace korvo::tool {
namespace {

constexpr int kEnd = std::char_traits<char>::eof();

bool IsLineBreak(int c) { return c == '\r' || c == '\n'; }

}  // namespace

int CsvReader::Peek() { return buf_ ? buf_->sgetc() : kEnd; }

int CsvReader::Get() { return buf_ ? buf_->sbumpc() : kEnd; }

// Takes the LF of a CR LF pair along, so that the pair counts as one line.
void CsvReader::EndLine(int c) {
  if (c == '\r' && Peek() == '\n') Get();
  ++line_;
}

bool CsvReader::Next(CsvRow &row) {
  if (!started_) {
    started_ = true;
    // The mark is three bytes; anything else starting with 0xEF is kept
    // and fails later as text that is not UTF-8.
    if (Peek() == 0xEF) {
      Get();
      if (Peek() != 0xBB || (Get(), Peek() != 0xBF))
        throw CsvError(1, "the input starts with bytes that are not UTF-8");
      Get();
    }
  }
  while (IsLineBreak(Peek())) EndLine(Get());
  if (Peek() == kEnd) return false;

  // Set before the cells are read: a row with line breaks inside quotes is known by its first
  // line.
  row.line = line_;
  row.cells.clear();
  for (;;) {
    // Added before anything is read, so "a,,b" gives three cells and a comma at the end of a line
    // gives an empty last one.
    std::string &cell = row.cells.emplace_back();
    if (Peek() == '"') {
      Get();
      ReadQuoted(cell);
    } else {
      ReadPlain(cell);
    }
    const int c = Get();
    if (c == ',') continue;
    if (IsLineBreak(c)) EndLine(c);
    return true;  // end of line or of input
  }
}

void CsvReader::ReadQuoted(std::string &cell) {
  const std::size_t start = line_;
  for (;;) {
    const int c = Get();
    if (c == kEnd) throw CsvError(start, "a quoted value is not closed");
    if (c == '"') {
      // A doubled quote stands for one: "a""b" is read as a"b.
      if (Peek() != '"') break;
      Get();
      cell.push_back('"');
      continue;
    }
    cell.push_back(static_cast<char>(c));
    // In a CR LF pair only the LF counts, though both characters stay in the value.
    if (c == '\n' || (c == '\r' && Peek() != '\n')) ++line_;
  }
  const int next = Peek();
  if (next != ',' && next != kEnd && !IsLineBreak(next))
    throw CsvError(line_, "text after the closing quote of a value");
}

void CsvReader::ReadPlain(std::string &cell) {
  for (;;) {
    const int c = Peek();
    if (c == ',' || c == kEnd || IsLineBreak(c)) return;
    if (c == '"') throw CsvError(line_, "a quote inside a value that does not start with one");
    cell.push_back(static_cast<char>(Get()));
  }
}

void WriteCsvRow(std::ostream &out, const std::vector<std::string> &cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out.put(',');
    const std::string &cell = cells[i];
    // A row of one empty value would be an empty line, which readers skip.
    const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
                       (cells.size() == 1 && cell.empty());
    if (!quote) {
      out << cell;
      continue;
    }
    out.put('"');
    for (const char c : cell) {
      if (c == '"') out.put('"');
      out.put(c);
    }
    out.put('"');
  }
  out << "\r\n";
}

}  // namespace korvo::tool
