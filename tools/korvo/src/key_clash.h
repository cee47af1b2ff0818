// Explaining a duplicate-key refusal: which unique key of the refused
// record clashes, with the fields and value it holds, for the message
// `Code: duplicate key "C0012"`.
#ifndef KORVO_TOOL_KEY_CLASH_H
#define KORVO_TOOL_KEY_CLASH_H

#include "description.h"

#include <cstdint>
#include <span>
#include <string>

namespace korvo::tool {

// `records` is the batch given to the record manager, `index` the record
// it refused and `key` the number of the unique key the record manager
// named (-1 when it named none). `fields` (may be empty) name the key;
// without a field the key is named by number.
std::string DescribeDuplicate(const Description &layout, const std::vector<FieldDesc> &fields,
                              std::span<const uint8_t> records, std::size_t index, int key);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_KEY_CLASH_H
