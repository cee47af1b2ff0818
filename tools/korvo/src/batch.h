// Storing a batch of records all or nothing, as import and load do.
#ifndef KORVO_TOOL_BATCH_H
#define KORVO_TOOL_BATCH_H

#include "console.h"
#include "description.h"
#include "record_file.h"

#include <korvo/recmgr_tools.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvo::tool {

// The shape of recmgr::BulkInsert, so that a test can stand in for the
// storage's answer (a full disk is hard to come by on demand).
using BulkInsertFunction = int16_t (*)(void *posBlock, uint8_t *records, std::size_t count,
                                       std::size_t *failedIndex,
                                       void (*progress)(std::size_t done, void *ctx), void *ctx,
                                       int *failedKey);

// Stores `records` (back to back, of the layout's record length) in one
// transaction. When the record manager refuses one, throws a ToolError
// whose message starts with `where`(its index), e.g. "companies.csv:17";
// when the file or the disk fails, the message names the file instead.
void StoreBatch(RecordFile &file, const Description &layout, const std::vector<FieldDesc> &fields,
                std::vector<uint8_t> &records,
                const std::function<std::string(std::size_t)> &where, const Console &console,
                BulkInsertFunction insert = &recmgr::BulkInsert);

// The same for variable-length records: record i is lengths[i] bytes.
void StoreSizedBatch(RecordFile &file, const Description &layout, const std::vector<FieldDesc> &fields,
                     std::vector<uint8_t> &records, const std::vector<uint32_t> &lengths,
                     const std::function<std::string(std::size_t)> &where, const Console &console);

// Says on standard output how many records a command stored: "c.btr: 3 records stored".
void ReportStored(const Console &console, const std::string &path, std::size_t count);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_BATCH_H
