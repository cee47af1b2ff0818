#include "commands.h"

#include "batch.h"
#include "csv.h"
#include "errors.h"
#include "fields.h"
#include "progress.h"
#include "record_file.h"
#include "stored_description.h"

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

// Field index for every column of the header row.
std::vector<std::size_t> MapHeader(const CsvRow &header, const Description &d,
                                   const std::string &source) {
  std::vector<std::size_t> columns;
  for (const std::string &name : header.cells) {
    std::optional<std::size_t> found;
    for (std::size_t f = 0; f < d.fields.size(); ++f)
      if (d.fields[f].name == name) found = f;
    if (!found) throw ToolError(At(source, header.line) + ": unknown field \"" + name + "\"");
    for (const std::size_t c : columns)
      if (c == *found)
        throw ToolError(At(source, header.line) + ": the field \"" + name + "\" is named twice");
    columns.push_back(*found);
  }
  return columns;
}

// Reads every row into records; nothing is stored yet.
struct ParsedCsv {
  std::vector<uint8_t> records;
  std::vector<std::size_t> lines;  // CSV line of each record
};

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
      parsed.records.resize(at + d.record_length, 0);
      const std::span<uint8_t> record(parsed.records.data() + at, d.record_length);
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const FieldDesc &field = d.fields[columns[c]];
        try {
          if (StoreField(field, row.cells[c], record) && ++cut <= kWarningsShown)
            console.Warn(At(source, row.line) + ": " + field.name + ": cut to " +
                         std::to_string(TextCapacity(field)) + " characters");
        } catch (const ValueError &e) {
          throw ToolError(At(source, row.line) + ": " + field.name + ": " + e.what());
        }
      }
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
  StoreBatch(file, d, d.fields, parsed.records,
             [&](std::size_t i) { return At(source, parsed.lines[i]); }, console);
  file.Close();
  return 0;
}

}  // namespace korvo::tool
