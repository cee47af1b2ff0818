// One record-manager file opened through BTRCALL, closed when it goes out of
// scope. Failures become ToolErrors that name the file and the status.
#ifndef KORVO_TOOL_RECORD_FILE_H
#define KORVO_TOOL_RECORD_FILE_H

#include "description.h"
#include "file_spec.h"

#include <korvo/btrcall.h>
#include <korvo/recmgr_tools.h>

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvo::tool {

// The device and inode of the file at `name` (links followed), none where
// nothing is there or the name is not a local path.
std::optional<std::pair<dev_t, ino_t>> IdentityOf(const std::string &name);

// Create through BTRCALL; returns the status. `replace` picks Create mode 0
// over -1 (which refuses an existing file with 59).
int16_t CreateRecordFile(const std::string &path, const std::vector<uint8_t> &spec, bool replace);

// Creates the file with `toolData` already stored in it, whole or not at all:
// on any failure what was at `path` stays as it was. Returns the status.
int16_t CreateRecordFileWith(const std::string &path, const std::vector<uint8_t> &spec,
                             bool replace,
                             const std::vector<std::pair<std::string, std::string>> &toolData);

// CreateRecordFileWith that also stores every record `feed` gives, all in
// one step (recmgr::CreateWithRecords): on any failure no file is made and
// what was at `path` stays as it was. Returns the status; after a refused
// record *failedIndex is its index and *failedKey the clashing key.
// With `owner` the file has that owner from the start, in the same step
// (recmgr::CreateOwnedWithRecords).
struct FileOwner {
  std::string name;
  int mode = 0;
};
int16_t CreateFilledRecordFile(const std::string &path, const std::vector<uint8_t> &spec, bool replace,
                               const std::vector<std::pair<std::string, std::string>> &toolData,
                               const recmgr::RecordFeed &feed, std::size_t *failedIndex, int *failedKey,
                               const std::optional<FileOwner> &owner = std::nullopt);

class RecordFile {
 public:
  enum class Mode { Normal, ReadOnly };

  RecordFile(const std::string &path, Mode mode);
  RecordFile(const RecordFile &) = delete;
  ~RecordFile();
  RecordFile &operator=(const RecordFile &) = delete;

  const std::string &path() const { return path_; }
  // Whether `other` names the file open here, however it is spelt: same
  // device and inode, symlinks followed.
  bool IsFile(const std::string &other) const;
  void *block() { return pos_.data(); }

  // The layout; reads afterwards follow it: on a file of variable-length
  // records each read resizes its record to the record's own length.
  FileStat Stat();
  // The same layout without the counts (all 0), at no cost on a large file.
  FileStat Layout();
  // The owner's access mode (Set Owner's 0 to 3), -1 without an owner.
  int OwnerMode();
  // Throws a ToolError unless `name` is the name of the file's owner.
  void ProveOwnerName(const std::string &name);
  // The name the file was opened with, when it has an owner that needed it.
  const std::optional<std::string> &ownerName() const { return ownerName_; }
  std::optional<std::string> GetToolData(const std::string &name);
  void SetToolData(const std::string &name, const std::string &value);

  // Create Index with one key's segment specifications, returning its
  // status; Drop Index of key number `key`, throwing a ToolError with the
  // status's text.
  int16_t CreateIndex(std::vector<uint8_t> segments);
  void DropIndex(int key);

  // Reads along key `key` into `record` (sized to the record length, or on
  // a file of variable-length records after Stat, to each record's own);
  // false past the end.
  // Without a key, in the order of positions.
  bool ReadFirst(std::optional<int> key, std::vector<uint8_t> &record);
  bool ReadNext(std::optional<int> key, std::vector<uint8_t> &record);
  // The same in the order of positions (the Step operations).
  bool StepFirst(std::vector<uint8_t> &record);
  bool StepNext(std::vector<uint8_t> &record);

  // Closes now, reporting a failure; the destructor closes quietly.
  void Close();

  // Another block on this file, read-only, opened with the owner's name
  // this one took: nothing is asked again. Throws ToolError.
  std::unique_ptr<RecordFile> AnotherBlock() const;

 private:
  struct Another {};
  RecordFile(const RecordFile &opened, Another);
  bool Read(uint16_t op, int key, std::vector<uint8_t> &record);
  int16_t OpenAs(Mode mode, const std::optional<std::string> &owner);
  [[noreturn]] void Fail(const std::string &what, int status) const;

  std::string path_;
  alignas(8) std::array<uint8_t, KORVO_POS_BLOCK_SIZE> pos_{};
  std::array<uint8_t, KORVO_MAX_KEY_LENGTH> key_{};
  bool open_ = false;
  std::optional<std::size_t> variableFixedLength_;  // the fixed part, once Stat said so
  std::optional<std::string> ownerName_;
  // The identity of what was opened; none where the file has no local one.
  std::optional<std::pair<dev_t, ino_t>> identity_;
};

}  // namespace korvo::tool

#endif  // KORVO_TOOL_RECORD_FILE_H
