/*
 * Writes a file's records in unformatted form, read by the chosen key. The layout comes from Stat,
 * so no stored description is needed. WriteUnformattedEnd must follow the last record and precede
 * Commit; it runs for a file with no records too.
 */
#include "commands.h"

#include "key_choice.h"
#include "output_file.h"
#include "progress.h"
#include "record_file.h"
#include "unformatted.h"

namespace korvo::tool {

int RunSave(const SaveOptions &options, const Console &console) {
  RecordFile file(options.file, RecordFile::Mode::ReadOnly);
  const FileStat stat = file.Stat();
  const std::optional<int> key = ChooseKey(options.file, stat, options.key);
  if (key && LeavesRecordsOut(stat, *key)) console.Warn(LeftOutWarning(options.file, *key));

  OutputFile out(options.out, file, console.out);
  Progress progress(console, "saving", stat.record_count);
  std::vector<uint8_t> record(stat.layout.record_length);
  uint64_t done = 0;
  for (bool more = file.ReadFirst(key, record); more;
       more = file.ReadNext(key, record)) {
    WriteUnformattedRecord(out.stream(), record);
    progress.Update(++done);
  }
  WriteUnformattedEnd(out.stream());
  out.Commit();
  return 0;
}

}  // namespace korvo::tool
