#include "batch.h"

#include "errors.h"
#include "key_clash.h"
#include "progress.h"
#include "status_text.h"

#include <korvo/recmgr_tools.h>

namespace korvo::tool {

void StoreBatch(RecordFile &file, const Description &layout, const std::vector<FieldDesc> &fields,
                std::vector<uint8_t> &records,
                const std::function<std::string(std::size_t)> &where, const Console &console) {
  const std::size_t count = records.size() / layout.record_length;
  if (count == 0) return;
  std::size_t failed = count;
  int failedKey = -1;
  int16_t status = 0;
  {
    Progress progress(console, "storing", count);
    status = recmgr::BulkInsert(file.block(), records.data(), count, &failed,
                                &Progress::Callback, &progress, &failedKey);
  }
  if (status == BSTATUS_SUCCESS) return;
  if (failed >= count)
    throw ToolError(file.path() + ": nothing stored, the records could not be written: " +
                    StatusText(status));
  if (status == BSTATUS_DUPLICATE_KEY)
    throw ToolError(where(failed) + ": " + DescribeDuplicate(layout, fields, records, failed, failedKey));
  throw ToolError(where(failed) + ": the record manager refused the record: " +
                  StatusText(status));
}

}  // namespace korvo::tool
