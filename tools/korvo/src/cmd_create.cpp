#include "commands.h"

#include "errors.h"
#include "file_spec.h"
#include "read_file.h"
#include "record_file.h"
#include "status_text.h"
#include "stored_description.h"

namespace korvo::tool {

int RunCreate(const CreateOptions &options, const Console &) {
  Description description;
  try {
    description = ParseDescriptionText(ReadWholeFile(options.description));
  } catch (const DescriptionError &e) {
    throw ToolError(options.description + ": " + e.what());
  }

  const int16_t status =
      CreateRecordFile(options.file, BuildFileSpec(description), options.replace);
  if (status == BSTATUS_FILE_EXISTS)
    throw ToolError(options.file + ": the file exists already (--replace replaces it)");
  if (status != BSTATUS_SUCCESS)
    throw ToolError(options.file + ": cannot create it: " + StatusText(status));

  // A file without its description would be a half-made file: remove it.
  try {
    RecordFile file(options.file, RecordFile::Mode::Normal);
    StoreDescription(file, description);
    file.Close();
  } catch (...) {
    RemoveRecordFile(options.file);
    throw;
  }
  return 0;
}

}  // namespace korvo::tool
