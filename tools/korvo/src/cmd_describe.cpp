#include "commands.h"

#include "record_file.h"
#include "stored_description.h"

namespace korvo::tool {

int RunDescribe(const DescribeOptions &options, const Console &console) {
  RecordFile file(options.file, RecordFile::Mode::ReadOnly);
  const FileStat stat = file.Stat();
  std::optional<Description> description = LoadDescription(file, stat);
  if (!description) {
    // Made by another program: its layout is all there is to tell.
    console.Warn(options.file + ": the file holds no description; this one is read from its "
                                "layout and names no fields");
    description = stat.layout;
    // A name makes the printed description one that create takes.
    if (description->variable) description->variable->name = "variable";
  }
  console.out << DescriptionToJson(*description).dump(2) << '\n';
  return 0;
}

}  // namespace korvo::tool
