// The description that `create` keeps inside the file it makes, under the
// tool-data name "description".
#ifndef KORVO_TOOL_STORED_DESCRIPTION_H
#define KORVO_TOOL_STORED_DESCRIPTION_H

#include "description.h"
#include "file_spec.h"
#include "record_file.h"

#include <optional>
#include <string>
#include <utility>

namespace korvo::tool {

inline constexpr const char *kDescriptionName = "description";

// What `create` stores: the tool-data name and the description's JSON.
std::pair<std::string, std::string> StoredDescription(const Description &description);

// The stored description, or nothing when the file has none (it was made by
// another program), with the keys the file has (Stat's, whatever the
// stored one says). Throws ToolError when it cannot be read or does not
// match the rest of the layout that Stat reports.
std::optional<Description> LoadDescription(RecordFile &file, const FileStat &stat);

// The stored description, which must name fields: import and export need
// them. `command` is named in the refusal.
Description LoadDescriptionWithFields(RecordFile &file, const FileStat &stat,
                                      const std::string &command);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_STORED_DESCRIPTION_H
