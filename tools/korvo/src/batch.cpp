#include "batch.h"

#include "errors.h"
#include "key_clash.h"
#include "progress.h"
#include "status_text.h"

namespace korvo::tool {
namespace {

// Statuses about the file or the disk under it. The record manager reports
// them against whichever record it was storing when the storage failed (or
// record 0 when it could not begin), but no record is at fault: naming a
// line would send the user looking for a bad value that is not there.
bool StorageFailure(int status) {
  switch (status) {
    case BSTATUS_IO_ERROR:
    case BSTATUS_DISK_FULL:
    case BSTATUS_NO_OPEN:
    case BSTATUS_ACCESS_DENIED:
    case BSTATUS_FILE_IN_USE:
      return true;
    default:
      return false;
  }
}

// Turns the record manager's answer for a batch into the refusal's message.
// `record` gives the bytes of the record at an index.
void ReportFailure(RecordFile &file, const Description &layout, const std::vector<FieldDesc> &fields,
                   std::size_t count, int16_t status, std::size_t failed, int failedKey,
                   const std::function<std::span<const uint8_t>(std::size_t)> &record,
                   const std::function<std::string(std::size_t)> &where) {
  if (status == BSTATUS_SUCCESS) return;
  if (status == BSTATUS_DISK_FULL)
    throw ToolError(file.path() + ": nothing stored, the disk is full: " + StatusText(status));
  if (failed >= count || StorageFailure(status))
    throw ToolError(file.path() + ": nothing stored, the records could not be written: " +
                    StatusText(status));
  if (status == BSTATUS_DUPLICATE_KEY)
    throw ToolError(where(failed) + ": " + DescribeDuplicate(layout, fields, record(failed), 0, failedKey));
  throw ToolError(where(failed) + ": the record manager refused the record: " +
                  StatusText(status));
}

}  // namespace

void StoreBatch(RecordFile &file, const Description &layout, const std::vector<FieldDesc> &fields,
                std::vector<uint8_t> &records,
                const std::function<std::string(std::size_t)> &where, const Console &console,
                BulkInsertFunction insert) {
  const std::size_t count = records.size() / layout.record_length;
  if (count == 0) return;
  std::size_t failed = count;
  int failedKey = -1;
  int16_t status = 0;
  {
    Progress progress(console, "storing", count);
    status = insert(file.block(), records.data(), count, &failed, &Progress::Callback, &progress,
                    &failedKey);
  }
  const std::size_t length = layout.record_length;
  ReportFailure(file, layout, fields, count, status, failed, failedKey,
                [&](std::size_t i) { return std::span<const uint8_t>(records).subspan(i * length, length); },
                where);
}

void StoreSizedBatch(RecordFile &file, const Description &layout, const std::vector<FieldDesc> &fields,
                     std::vector<uint8_t> &records, const std::vector<uint32_t> &lengths,
                     const std::function<std::string(std::size_t)> &where, const Console &console) {
  const std::size_t count = lengths.size();
  if (count == 0) return;
  std::size_t failed = count;
  int failedKey = -1;
  int16_t status = 0;
  {
    Progress progress(console, "storing", count);
    status = recmgr::BulkInsertSized(file.block(), records.data(), lengths.data(), count, &failed,
                                     &Progress::Callback, &progress, &failedKey);
  }
  // Only a duplicate's message reads the record, and only its fixed part.
  const auto record = [&](std::size_t i) {
    std::size_t at = 0;
    for (std::size_t r = 0; r < i; ++r) at += lengths[r];
    return std::span<const uint8_t>(records).subspan(at, lengths[i]);
  };
  ReportFailure(file, layout, fields, count, status, failed, failedKey, record, where);
}

void ReportStored(const Console &console, const std::string &path, std::size_t count) {
  console.out << path << ": " << count << (count == 1 ? " record" : " records") << " stored\n";
}

}  // namespace korvo::tool
