#include "commands.h"

#include "errors.h"
#include "owner_name.h"
#include "progress.h"
#include "record_file.h"
#include "status_text.h"
#include "stored_description.h"

#include <korvo/recmgr_tools.h>

namespace korvo::tool {
namespace {

// The record manager checks its own side; what this utility keeps in the
// file, the description, must still fit the layout.
void CheckDescription(const std::string &path, std::vector<std::string> &problems) {
  try {
    RecordFile file(path, RecordFile::Mode::ReadOnly);
    LoadDescription(file, file.Stat());
  } catch (const ToolError &e) {
    std::string text = e.what();
    if (text.rfind(path + ": ", 0) == 0) text.erase(0, path.size() + 2);
    problems.push_back(text);
  }
}

}  // namespace

int RunCheck(const CheckOptions &options, const Console &console) {
  std::vector<std::string> problems;
  int16_t status = 0;
  {
    // The records checked so far: the count is all the check knows beforehand.
    Progress progress(console, "checking", 0);
    status = OwnerFileGiven()
                 ? recmgr::CheckFile(options.file, OwnerName(options.file), &problems, &Progress::Callback, &progress)
                 : recmgr::CheckFile(options.file, &problems, &Progress::Callback, &progress);
    if (status == BSTATUS_INVALID_OWNER && !OwnerFileGiven()) {
      problems.clear();
      progress.Done();  // the terminal asks for the name on this line
      status = recmgr::CheckFile(options.file, OwnerName(options.file), &problems, &Progress::Callback, &progress);
    }
  }
  if (status == BSTATUS_SUCCESS && problems.empty()) CheckDescription(options.file, problems);
  if (status == BSTATUS_SUCCESS && problems.empty()) {
    console.out << options.file << ": sound\n";
    return 0;
  }
  if (problems.empty()) problems.push_back(StatusText(status));
  for (const std::string &p : problems) console.err << "korvo: " << options.file << ": " << p << '\n';
  return 1;
}

}  // namespace korvo::tool
