/*
 * Writes a file's records as CSV: a header row of field names, then a row for each record that
 * reading by the chosen key yields. The stored description says how bytes become cells, so it is
 * loaded before the output is opened. Commit comes after the last row, so an exception midway
 * leaves the output uncommitted.
 */
#include "commands.h"

#include "csv.h"
#include "fields.h"
#include "key_choice.h"
#include "output_file.h"
#include "progress.h"
#include "record_file.h"
#include "stored_description.h"
#include "variable_part.h"

#include <memory>

namespace korvo::tool {
namespace {

void WriteRecords(RecordFile &file, const FileStat &stat, const Description &d, std::optional<int> key,
                  std::ostream &out, const Console &console) {
  std::vector<std::string> cells;
  for (const FieldDesc &f : d.fields) cells.push_back(f.name);
  if (d.variable) cells.push_back(d.variable->name);
  WriteCsvRow(out, cells);

  Progress progress(console, "exporting", stat.record_count);
  std::vector<uint8_t> record(d.record_length);
  uint64_t done = 0;
  for (bool more = file.ReadFirst(key, record); more; more = file.ReadNext(key, record)) {
    // Covers the fixed fields alone. With a variable part, cells has one element more, the last,
    // filled below from the bytes past record_length.
    for (std::size_t f = 0; f < d.fields.size(); ++f) cells[f] = LoadField(d.fields[f], record);
    if (d.variable)
      cells.back() = LoadVariablePart(*d.variable, std::span<const uint8_t>(record).subspan(d.record_length));
    WriteCsvRow(out, cells);
    progress.Update(++done);
  }
}

}  // namespace

int RunExport(const ExportOptions &options, const Console &console) {
  RecordFile file(options.file, RecordFile::Mode::ReadOnly);
  const FileStat stat = file.Stat();
  const std::optional<int> key = ChooseKey(options.file, stat, options.key);
  if (key && LeavesRecordsOut(stat, *key)) console.Warn(LeftOutWarning(options.file, *key));
  const Description d = LoadDescriptionWithFields(file, stat, "export");

  OutputFile out(options.csv.empty() ? "-" : options.csv, file, console.out);
  WriteRecords(file, stat, d, key, out.stream(), console);
  out.Commit();
  return 0;
}

}  // namespace korvo::tool
