#include "commands.h"

#include "errors.h"
#include "file_spec.h"
#include "owner_name.h"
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

  // Asked before anything is made: a create that cannot have its owner
  // fails with no file made.
  std::string owner;
  if (description.owner_mode >= 0) owner = OwnerName(options.file);

  // The description goes in with the file in one step: a file without it
  // would be half made, and with --replace the old file must survive any
  // failure, so nothing here may remove or rewrite a file afterwards.
  const int16_t status = CreateRecordFileWith(options.file, BuildFileSpec(description),
                                              options.replace, {StoredDescription(description)});
  if (status == BSTATUS_FILE_EXISTS)
    throw ToolError(options.file + ": the file exists already (--replace replaces it)");
  if (status != BSTATUS_SUCCESS)
    throw ToolError(options.file + ": cannot create it: " + StatusText(status));
  if (description.owner_mode >= 0) {
    RecordFile file(options.file, RecordFile::Mode::Normal);
    try {
      file.SetOwner(owner, description.owner_mode);
    } catch (const ToolError &e) {
      throw ToolError(std::string(e.what()) + " (the file is made, without an owner)");
    }
  }
  return 0;
}

}  // namespace korvo::tool
