#include "commands.h"

#include "errors.h"
#include "file_spec.h"
#include "owner_name.h"
#include "read_file.h"
#include "record_file.h"
#include "status_text.h"
#include "stored_description.h"

#include <optional>

namespace korvo::tool {
namespace {

int16_t NoRecords(const uint8_t **record, uint32_t *) {
  *record = nullptr;
  return BSTATUS_SUCCESS;
}

}  // namespace

int RunCreate(const CreateOptions &options, const Console &) {
  Description description;
  try {
    description = ParseDescriptionText(ReadWholeFile(options.description));
  } catch (const DescriptionError &e) {
    throw ToolError(options.description + ": " + e.what());
  }

  // Asked before anything is made: a create that cannot have its owner
  // fails with no file made.
  std::optional<FileOwner> owner;
  if (description.owner_mode >= 0) owner = FileOwner{OwnerName(options.file), description.owner_mode};

  // The description and the owner go in with the file in one step: a file
  // without them would be half made, and with --replace the old file must
  // survive any failure, so nothing here may remove or rewrite a file
  // afterwards.
  const int16_t status =
      owner ? CreateFilledRecordFile(options.file, BuildFileSpec(description), options.replace,
                                     {StoredDescription(description)}, NoRecords, nullptr, nullptr, owner)
            : CreateRecordFileWith(options.file, BuildFileSpec(description), options.replace,
                                   {StoredDescription(description)});
  if (status == BSTATUS_FILE_EXISTS)
    throw ToolError(options.file + ": the file exists already (--replace replaces it)");
  if (status != BSTATUS_SUCCESS)
    throw ToolError(options.file + ": cannot create it: " + ReachText(status));
  return 0;
}

}  // namespace korvo::tool
