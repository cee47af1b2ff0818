/*
 * Reads CSV into memory as records and hands them over for storing together. ParseRows takes the
 * header first, which settles the field each column goes to, then appends each row's bytes to one
 * buffer. Nothing is stored until the whole input has parsed, so a bad value in the last row
 * stores no record at all. The CSV line of each record is kept, so that a failure while storing
 * can still be named by line.
 */
#include "commands.h"

#include "batch.h"
#include "csv.h"
#include "errors.h"
#include "fields.h"
#include "progress.h"
#include "record_file.h"
#include "stored_description.h"
#include "variable_part.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

namespace korvo::tool {
namespace {

// Enough to show what is wrong without burying the terminal.
constexpr std::size_t kWarningsShown = 10;

std::string At(const std::string &source, std::size_t line) {
  return source + ":" + std::to_string(line);
}

// Field index for every column of the header row; the variable part's
// column is d.fields.size().
std::vector<std::size_t> MapHeader(const CsvRow &header, const Description &d,
                                   const std::string &source) {
  std::vector<std::size_t> columns;
  for (const std::string &name : header.cells) {
    std::optional<std::size_t> found;
    for (std::size_t f = 0; f < d.fields.size(); ++f)
      if (d.fields[f].name == name) found = f;
    // One past the last field stands for the variable part: with three fields, 0 to 2 are fields
    // and 3 is the variable column.
    if (d.variable && d.variable->name == name) found = d.fields.size();
    if (!found) throw ToolError(At(source, header.line) + ": unknown field \"" + name + "\"");
    // Two columns for one field would let the later overwrite the earlier without a word, so the
    // header is refused.
    for (const std::size_t c : columns)
      if (c == *found)
        throw ToolError(At(source, header.line) + ": the field \"" + name + "\" is named twice");
    columns.push_back(*found);
  }
  return columns;
}

// Reads every row into records; nothing is stored yet.
struct ParsedCsv {
  // The records lie end to end. Without a variable part each takes record_length bytes and lengths
  // stays empty; with one, lengths tells where each ends.
  std::vector<uint8_t> records;
  std::vector<std::size_t> lines;  // CSV line of each record
  std::vector<uint32_t> lengths;   // each record's, when they are variable-length
};

// Appends the row's variable part to the record just parsed.
void AppendVariablePart(const VariableDesc &variable, std::string_view cell, const std::string &at,
                        std::size_t fixed_length, ParsedCsv &parsed) {
  std::string bytes;
  try {
    bytes = StoreVariablePart(variable, cell);
  } catch (const ValueError &e) {
    throw ToolError(at + ": " + variable.name + ": " + e.what());
  }
  // The limit covers fixed and variable bytes together, so a longer fixed part leaves less room
  // here.
  if (fixed_length + bytes.size() > KORVO_MAX_RECORD_LENGTH)
    throw ToolError(at + ": " + variable.name + ": " + std::to_string(bytes.size()) +
                    " bytes, but a record holds at most " +
                    std::to_string(KORVO_MAX_RECORD_LENGTH - fixed_length) + " after its fixed " +
                    std::to_string(fixed_length));
  parsed.records.insert(parsed.records.end(), bytes.begin(), bytes.end());
  parsed.lengths.push_back(static_cast<uint32_t>(fixed_length + bytes.size()));
}

ParsedCsv ParseRows(std::istream &in, const std::string &source, const Description &d,
                    const Console &console) {
  CsvReader reader(in);
  CsvRow row;
  ParsedCsv parsed;
  std::size_t cut = 0;
  try {
    if (!reader.Next(row)) throw ToolError(source + ": the input is empty; it needs a header row");
    const std::vector<std::size_t> columns = MapHeader(row, d, source);
    Progress progress(console, "reading", 0);
    while (reader.Next(row)) {
      if (row.cells.size() != columns.size())
        throw ToolError(At(source, row.line) + ": " + std::to_string(row.cells.size()) +
                        " values where the header has " + std::to_string(columns.size()));
      const std::size_t at = parsed.records.size();
      // Zeros first: a field whose column the CSV leaves out keeps them. With fixed records of 20
      // bytes, the third row starts at 40.
      parsed.records.resize(at + d.record_length, 0);
      // Points into the buffer, so it is valid only until the buffer grows again.
      const std::span<uint8_t> record(parsed.records.data() + at, d.record_length);
      std::optional<std::size_t> variable_column;
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c] == d.fields.size()) {
          // Only noted here, wherever the column stands in the row: the variable part must follow
          // the fixed bytes, and appending it may move the buffer under `record`.
          variable_column = c;
          continue;
        }
        const FieldDesc &field = d.fields[columns[c]];
        try {
          // A true result means the text was cut. Every cut is counted, but only the first ten are
          // told one by one: 13 cuts give ten warnings, then one line for the other 3.
          if (StoreField(field, row.cells[c], record) && ++cut <= kWarningsShown)
            console.Warn(At(source, row.line) + ": " + field.name + ": cut to " +
                         std::to_string(TextCapacity(field)) + " characters");
        } catch (const ValueError &e) {
          throw ToolError(At(source, row.line) + ": " + field.name + ": " + e.what());
        }
      }
      // Runs for each row even when the CSV has no such column, then with an empty cell, so that
      // lengths has an entry for each record.
      if (d.variable)
        AppendVariablePart(*d.variable, variable_column ? std::string_view(row.cells[*variable_column]) : "",
                           At(source, row.line), d.record_length, parsed);
      parsed.lines.push_back(row.line);
      progress.Update(parsed.lines.size());
    }
  } catch (const CsvError &e) {
    throw ToolError(At(source, e.line()) + ": " + e.what());
  }
  if (in.bad()) throw ToolError(source + ": cannot read it");
  if (cut > kWarningsShown)
    console.Warn(source + ": " + std::to_string(cut - kWarningsShown) + " more values were cut");
  return parsed;
}

}  // namespace

int RunImport(const ImportOptions &options, const Console &console) {
  RecordFile file(options.file, RecordFile::Mode::Normal);
  const FileStat stat = file.Stat();
  const Description d = LoadDescriptionWithFields(file, stat, "import");

  const bool from_stdin = options.csv == "-";
  const std::string source = from_stdin ? "<stdin>" : options.csv;
  std::ifstream in_file;
  if (!from_stdin) {
    in_file.open(options.csv, std::ios::binary);
    if (!in_file) throw ToolError(source + ": cannot read it: " + std::strerror(errno));
  }
  std::istream &in = from_stdin ? console.in : in_file;

  ParsedCsv parsed = ParseRows(in, source, d, console);
  // Turns a record's index into its CSV line. The two drift apart with blank lines and with line
  // breaks inside quoted values, so the line cannot be computed from the index.
  const auto where = [&](std::size_t i) { return At(source, parsed.lines[i]); };
  if (d.variable)
    StoreSizedBatch(file, d, d.fields, parsed.records, parsed.lengths, where, console);
  else
    StoreBatch(file, d, d.fields, parsed.records, where, console);
  file.Close();
  ReportStored(console, options.file, parsed.lines.size());
  return 0;
}

}  // namespace korvo::tool
