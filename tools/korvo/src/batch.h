// Storing a batch of records all or nothing, as import and load do.
#ifndef KORVO_TOOL_BATCH_H
#define KORVO_TOOL_BATCH_H

#include "console.h"
#include "description.h"
#include "record_file.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvo::tool {

// Stores `records` (back to back, of the layout's record length) in one
// transaction. When the record manager refuses one, throws a ToolError
// whose message starts with `where`(its index), e.g. "companies.csv:17".
void StoreBatch(RecordFile &file, const Description &layout, const std::vector<FieldDesc> &fields,
                std::vector<uint8_t> &records,
                const std::function<std::string(std::size_t)> &where, const Console &console);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_BATCH_H
