#include "commands.h"

#include "errors.h"
#include "key_clash.h"
#include "owner_name.h"
#include "progress.h"
#include "record_file.h"
#include "status_text.h"
#include "stored_description.h"

#include <exception>
#include <optional>
#include <string>

namespace korvo::tool {
namespace {

// Reads the source one record at a time in the order of positions, each
// record of its own length.
class SourceRecords {
 public:
  explicit SourceRecords(RecordFile &from) : from_(from), record_(KORVO_MAX_RECORD_LENGTH) {}

  // The next record, or false past the last.
  bool Next() {
    auto length = static_cast<uint32_t>(record_.size());
    const int16_t status = BTRCALL(started_ ? BOP_STEP_NEXT : BOP_STEP_FIRST, from_.block(), record_.data(),
                                   &length, key_.data(), static_cast<uint8_t>(key_.size()), 0);
    started_ = true;
    if (status == BSTATUS_END_OF_FILE) return false;
    if (status != BSTATUS_SUCCESS)
      throw ToolError(from_.path() + ": cannot read a record: " + StatusText(status));
    length_ = length;
    return true;
  }
  const uint8_t *data() const { return record_.data(); }
  uint32_t length() const { return length_; }
  std::span<const uint8_t> bytes() const { return {record_.data(), length_}; }

 private:
  RecordFile &from_;
  std::vector<uint8_t> record_;
  std::array<uint8_t, KORVO_MAX_KEY_LENGTH> key_{};
  uint32_t length_ = 0;
  bool started_ = false;
};

// The copy keeps the source's owner, name and mode (or the mode asked
// for), or it is not made: a copy without it would drop the protection
// (and, in modes 2 and 3, the encryption). The name is asked for even where
// the source opened without it (mode 1 reads freely), and proven the
// source's before anything is made.
std::optional<FileOwner> SourceOwner(RecordFile &from, int askedMode) {
  const int mode = from.OwnerMode();
  if (mode < 0) {
    if (askedMode >= 0) throw ToolError(from.path() + ": it has no owner for --owner-mode to keep");
    return std::nullopt;
  }
  FileOwner owner{from.ownerName() ? *from.ownerName() : OwnerName(from.path()), askedMode >= 0 ? askedMode : mode};
  from.ProveOwnerName(owner.name);
  return owner;
}

}  // namespace

int RunCopy(const CopyOptions &options, const Console &console) {
  RecordFile from(options.from, RecordFile::Mode::ReadOnly);
  const FileStat stat = from.Stat();
  const std::optional<Description> stored = LoadDescription(from, stat);
  const std::vector<uint8_t> spec = BuildFileSpec(stat.layout);  // the variable part's flag with it
  // The description as read, with the source's keys: never one that a
  // crashed index add or drop left behind them.
  std::vector<std::pair<std::string, std::string>> toolData;
  if (stored) toolData.push_back(StoredDescription(*stored));
  const std::optional<FileOwner> owner = SourceOwner(from, options.ownerMode);

  // The records go in the order they came (positions): equal values of
  // every key keep their order in the copy. The copy appears only whole,
  // and the source stays open until then: a copy onto itself is refused
  // as a file in use, never replaced by an empty one.
  SourceRecords source(from);
  uint64_t given = 0;
  std::exception_ptr readFailure;
  std::size_t failed = 0;
  int failedKey = -1;
  int16_t status = 0;
  {
    Progress progress(console, "copying", stat.record_count);
    status = CreateFilledRecordFile(
        options.to, spec, options.replace, toolData,
        [&](const uint8_t **record, uint32_t *length) -> int16_t {
          try {
            *record = nullptr;
            if (!source.Next()) return BSTATUS_SUCCESS;
          } catch (...) {
            readFailure = std::current_exception();
            return BSTATUS_IO_ERROR;
          }
          *record = source.data();
          *length = source.length();
          progress.Update(++given);
          return BSTATUS_SUCCESS;
        },
        &failed, &failedKey, owner);
  }
  if (readFailure) std::rethrow_exception(readFailure);
  if (status == BSTATUS_SUCCESS) return 0;
  if (status == BSTATUS_FILE_EXISTS)
    throw ToolError(options.to + ": the file exists already (--replace replaces it)");
  if (status == BSTATUS_INVALID_OPERATION && owner && owner->mode >= BOWNER_ENCRYPTED)
    throw ToolError(options.to + ": cannot keep the owner's mode " + std::to_string(owner->mode) +
                    " of " + options.from + ": a database server cannot encrypt a file at rest (its keys must "
                    "stay ordered); nothing copied (--owner-mode 0 or 1 copies it unencrypted)");
  // The record the destination refused is the last one read.
  const std::string where = options.from + ": record " + std::to_string(failed + 1);
  if (failed < given && status == BSTATUS_DUPLICATE_KEY) {
    const std::vector<FieldDesc> fields = stored ? stored->fields : std::vector<FieldDesc>{};
    throw ToolError(where + ": " + DescribeDuplicate(stat.layout, fields, source.bytes(), 0, failedKey) +
                    "; nothing copied to " + options.to);
  }
  if (failed < given && status == BSTATUS_DATA_BUFFER)
    throw ToolError(where + ": the copy refused the record: " + StatusText(status) + "; nothing copied to " +
                    options.to);
  throw ToolError(options.to + ": cannot create it: " + ReachText(status));
}

}  // namespace korvo::tool
