#include "stored_description.h"

#include "errors.h"

namespace korvo::tool {

std::pair<std::string, std::string> StoredDescription(const Description &description) {
  return {kDescriptionName, DescriptionToJson(description).dump()};
}

std::optional<Description> LoadDescription(RecordFile &file, const FileStat &stat) {
  const std::optional<std::string> text = file.GetToolData(kDescriptionName);
  if (!text) return std::nullopt;
  Description d;
  try {
    d = ParseDescriptionText(*text);
  } catch (const DescriptionError &e) {
    throw ToolError(file.path() + ": the stored description is damaged: " + e.what());
  }
  // index add and drop change the file's keys in one step and store the
  // description in a second: a crash between leaves the keys of before
  // here. The file's keys are the truth; the fields stay the description's.
  d.keys = stat.layout.keys;
  d.collating = stat.layout.collating;
  if (!d.SameLayout(stat.layout))
    throw ToolError(file.path() + ": the stored description does not match the file's layout");
  return d;
}

Description LoadDescriptionWithFields(RecordFile &file, const FileStat &stat,
                                      const std::string &command) {
  const std::optional<Description> d = LoadDescription(file, stat);
  if (!d)
    throw ToolError(file.path() + ": the file holds no description, so " + command +
                    " does not know its fields (make files with korvo create)");
  if (d->fields.empty() && !d->variable)
    throw ToolError(file.path() + ": its description has no fields, which " + command +
                    " needs");
  return *d;
}

}  // namespace korvo::tool
