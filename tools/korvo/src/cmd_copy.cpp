#include "commands.h"

#include "batch.h"
#include "errors.h"
#include "progress.h"
#include "record_file.h"
#include "status_text.h"
#include "stored_description.h"

namespace korvo::tool {

int RunCopy(const CopyOptions &options, const Console &console) {
  RecordFile from(options.from, RecordFile::Mode::ReadOnly);
  const FileStat stat = from.Stat();
  const std::optional<Description> stored = LoadDescription(from, stat);
  const std::optional<std::string> description = from.GetToolData(kDescriptionName);

  // Every record first, in the order they came (positions): equal values of
  // every key keep their order in the copy.
  const std::size_t length = stat.layout.record_length;
  std::vector<uint8_t> records, record(length);
  std::vector<uint32_t> lengths;  // each record's own, for variable-length records
  records.reserve(std::size_t{stat.record_count} * length);
  {
    Progress progress(console, "reading", stat.record_count);
    uint64_t done = 0;
    for (bool more = from.StepFirst(record); more; more = from.StepNext(record)) {
      records.insert(records.end(), record.begin(), record.end());
      lengths.push_back(static_cast<uint32_t>(record.size()));
      progress.Update(++done);
    }
  }

  // The source stays open until the copy exists: a copy onto itself is
  // refused as a file in use, never replaced by an empty one.
  std::vector<std::pair<std::string, std::string>> toolData;
  if (description) toolData.emplace_back(kDescriptionName, *description);
  const int16_t status = CreateRecordFileWith(options.to, BuildFileSpec(stat.layout), options.replace, toolData);
  if (status == BSTATUS_FILE_EXISTS)
    throw ToolError(options.to + ": the file exists already (--replace replaces it)");
  if (status != BSTATUS_SUCCESS) throw ToolError(options.to + ": cannot create it: " + StatusText(status));
  from.Close();

  RecordFile to(options.to, RecordFile::Mode::Normal);
  const std::vector<FieldDesc> fields = stored ? stored->fields : std::vector<FieldDesc>{};
  const auto where = [&](std::size_t i) { return options.from + ": record " + std::to_string(i + 1); };
  if (stat.layout.variable)
    StoreSizedBatch(to, stat.layout, fields, records, lengths, where, console);
  else
    StoreBatch(to, stat.layout, fields, records, where, console);
  to.Close();
  return 0;
}

}  // namespace korvo::tool
