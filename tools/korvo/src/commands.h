// The utility's commands. Each returns the exit code (0 done, 1 failed) or
// throws ToolError, which the command line turns into a message and exit
// code 1.
#ifndef KORVO_TOOL_COMMANDS_H
#define KORVO_TOOL_COMMANDS_H

#include "console.h"

#include <optional>
#include <string>
#include <vector>

namespace korvo::tool {

struct CreateOptions {
  std::string file;
  std::string description;  // "-": standard input
  bool replace = false;
};
int RunCreate(const CreateOptions &options, const Console &console);

struct DescribeOptions {
  std::string file;
};
int RunDescribe(const DescribeOptions &options, const Console &console);

struct StatOptions {
  std::string file;
  bool json = false;
};
int RunStat(const StatOptions &options, const Console &console);

struct ImportOptions {
  std::string file;
  std::string csv;  // "-": standard input
};
int RunImport(const ImportOptions &options, const Console &console);

struct ExportOptions {
  std::string file;
  std::string csv;  // empty or "-": standard output
  int key = -1;     // -1: the file's lowest key
};
int RunExport(const ExportOptions &options, const Console &console);

struct SaveOptions {
  std::string file;
  std::string out;  // "-": standard output
  int key = -1;
};
int RunSave(const SaveOptions &options, const Console &console);

struct LoadOptions {
  std::string file;
  std::string in;
};
int RunLoad(const LoadOptions &options, const Console &console);

// Copies a file to another name, in any location (disk or server): its
// layout, description and records, in one transaction.
struct CopyOptions {
  std::string from;
  std::string to;
  bool replace = false;
  // The copy's owner in this access mode instead of the source's (-1: the
  // source's): the one explicit way to a place that cannot keep the mode.
  int ownerMode = -1;
};
int RunCopy(const CopyOptions &options, const Console &console);
// Keys added later: made of the description's fields, in the order given;
// with duplicates unless `unique`. The stored description follows.
struct IndexAddOptions {
  std::string file;
  std::vector<std::string> fields;
  bool unique = false;
};
int RunIndexAdd(const IndexAddOptions &options, const Console &console);

struct IndexDropOptions {
  std::string file;
  int key = 0;
};
int RunIndexDrop(const IndexDropOptions &options, const Console &console);

// SQL over the records: the file as the table `records`, each `attach`
// ("NAME=FILE") as the table NAME. Without a query, statements come from
// standard input, at a prompt on a terminal.
struct SqlOptions {
  std::string file;
  std::optional<std::string> query;
  std::vector<std::string> attach;
  bool csv = false;
  bool json = false;
};
int RunSql(const SqlOptions &options, const Console &console);

struct CheckOptions {
  std::string file;
};
int RunCheck(const CheckOptions &options, const Console &console);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_COMMANDS_H
