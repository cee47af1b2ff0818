/*
 * Reads unformatted records from a file and hands them over for storing together. The layout comes
 * from Stat, so a file without a stored description can be loaded too. The whole input is read
 * into memory before anything is stored, and the byte offset of each record is kept so that a
 * later failure can name the place.
 */
#include "commands.h"

#include "batch.h"
#include "errors.h"
#include "record_file.h"
#include "stored_description.h"
#include "unformatted.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace korvo::tool {
namespace {

std::string At(const std::string &source, std::size_t record, uint64_t offset) {
  return source + ": record " + std::to_string(record) + " at byte offset " +
         std::to_string(offset);
}

}  // namespace

int RunLoad(const LoadOptions &options, const Console &console) {
  RecordFile file(options.file, RecordFile::Mode::Normal);
  const FileStat stat = file.Stat();
  // Fields only name the key in a message about a duplicate.
  const std::optional<Description> stored = LoadDescription(file, stat);
  const std::vector<FieldDesc> fields = stored ? stored->fields : std::vector<FieldDesc>{};

  std::ifstream in(options.in, std::ios::binary);
  if (!in) throw ToolError(options.in + ": cannot read it: " + std::strerror(errno));
  std::vector<uint8_t> records;
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> lengths;
  try {
    // Variable-length records fill lengths as well, which StoreSizedBatch needs to find where each
    // one ends in the shared buffer.
    if (stat.layout.variable)
      ReadUnformattedSized(in, stat.layout.record_length, KORVO_MAX_RECORD_LENGTH, records, offsets, lengths);
    else
      ReadUnformatted(in, stat.layout.record_length, records, offsets);
  } catch (const UnformattedError &e) {
    throw ToolError(At(options.in, e.record(), e.offset()) + ": " + e.what());
  }
  if (in.bad()) throw ToolError(options.in + ": cannot read it");

  // Indexes count from 0 and messages from 1: index 0 is told as record 1.
  const auto where = [&](std::size_t i) { return At(options.in, i + 1, offsets[i]); };
  if (stat.layout.variable)
    StoreSizedBatch(file, stat.layout, fields, records, lengths, where, console);
  else
    StoreBatch(file, stat.layout, fields, records, where, console);
  file.Close();
  ReportStored(console, options.file, offsets.size());
  return 0;
}

}  // namespace korvo::tool
