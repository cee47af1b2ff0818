// Explaining a duplicate-key refusal: which unique key of the refused
// record clashes, with the fields and value it holds, for the message
// `Code: duplicate key "C0012"`.
#ifndef KORVO_TOOL_KEY_CLASH_H
#define KORVO_TOOL_KEY_CLASH_H

#include "description.h"
#include "record_file.h"

#include <cstdint>
#include <span>
#include <string>

namespace korvo::tool {

// `records` is the batch given to the record manager, `index` the record
// it refused. The clash is looked for among the records already in the
// file and the batch's earlier records. `fields` (may be empty) name the
// key; without a field the key is named by number.
std::string DescribeDuplicate(RecordFile &file, const Description &layout,
                              const std::vector<FieldDesc> &fields,
                              std::span<const uint8_t> records, std::size_t index);

// Key values compare equal as the record manager compares them: text up to
// its end (length byte, zero), letters folded on case-insensitive segments.
std::string ComparableKey(const KeyDesc &key, const uint8_t *record);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_KEY_CLASH_H
