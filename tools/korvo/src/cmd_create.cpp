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

int RunCreate(const CreateOptions &options, const Console &console) {
  Description description;
  try {
    description = ParseDescriptionText(ReadWholeFile(options.description, console.in));
  } catch (const DescriptionError &e) {
    throw ToolError((options.description == "-" ? "<stdin>" : options.description) + ": " + e.what());
  }

  // Asked before anything is made: a create that cannot have its owner
  // fails with no file made.
  std::optional<FileOwner> owner;
  if (description.owner_mode >= 0) owner = FileOwner{OwnerName(options.file), description.owner_mode};

  // The description and the owner go in with the file in one step: a file
  // without them would be half made, and with --replace the old file must
  // survive any failure, so nothing here may remove or rewrite a file
  // afterwards.
  const auto before = IdentityOf(options.file);
  const int16_t status =
      owner ? CreateFilledRecordFile(options.file, BuildFileSpec(description), options.replace,
                                     {StoredDescription(description)}, NoRecords, nullptr, nullptr, owner)
            : CreateRecordFileWith(options.file, BuildFileSpec(description), options.replace,
                                   {StoredDescription(description)});
  if (status == BSTATUS_FILE_EXISTS)
    throw ToolError(options.file + ": the file exists already (--replace replaces it)");
  if (status == BSTATUS_SUCCESS) return 0;
  // The record manager puts back what was there when it can; where it
  // could not (a failed sync of the directory on a file system without hard
  // links), the new file stands, and saying only "cannot create it" would
  // have the user trust an old file that is gone.
  const auto after = IdentityOf(options.file);
  if (after && after != before)
    throw ToolError(options.file + ": made, but not for certain: " + StatusText(status) +
                    (before ? "; the old file is gone, and the new one" : "; the new file") +
                    " may not survive a crash of the system");
  throw ToolError(options.file + ": cannot create it: " + ReachText(status) +
                  (before ? "; the file there is as it was" : ""));
}

}  // namespace korvo::tool
