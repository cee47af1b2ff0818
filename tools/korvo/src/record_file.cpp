/*
 * Record files are created, opened, described and read here by filling the buffers BTRCALL expects
 * and turning its statuses into ToolErrors, except in the create functions, which hand the status
 * back. A RecordFile keeps one position block that its operations share, so a read of the next
 * record continues from where the last one left that block. Stat and Layout also set how later
 * reads size their buffers, so one of them has to come before reading variable-length records.
 */
#include "record_file.h"

#include "errors.h"
#include "owner_name.h"
#include "status_text.h"

#include <korvo/recmgr_tools.h>

#include <sys/stat.h>

namespace korvo::tool {
namespace {

// The name as the key buffer of Open and Create takes it: zero-terminated,
// at most 255 bytes in all.
std::vector<uint8_t> NameBuffer(const std::string &path) {
  // The limit leaves room for the closing zero: with 255 bytes in all, the longest path is 254,
  // and the size still fits the one-byte key length the calls take.
  if (path.empty()) throw ToolError("the file name is empty");
  if (path.size() >= KORVO_MAX_KEY_LENGTH)
    throw ToolError(path + ": the file name is longer than " +
                    std::to_string(KORVO_MAX_KEY_LENGTH - 1) + " bytes");
  std::vector<uint8_t> name(path.begin(), path.end());
  name.push_back(0);
  return name;
}

// Stat needs room for every segment the file could have.
constexpr std::size_t kStatBufferSize =
    BSPEC_FILE_SIZE + BSPEC_SEGMENT_SIZE * KORVO_MAX_KEYS * KORVO_MAX_KEY_LENGTH;

}  // namespace

// Any failure of stat gives none, not just a missing file, so callers cannot tell the reasons
// apart.
std::optional<std::pair<dev_t, ino_t>> IdentityOf(const std::string &name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

int16_t CreateRecordFile(const std::string &path, const std::vector<uint8_t> &spec, bool replace) {
  std::vector<uint8_t> name = NameBuffer(path);
  // The call takes pointers to writable data, so the caller's const specification is copied first.
  std::vector<uint8_t> data = spec;
  auto length = static_cast<uint32_t>(data.size());
  std::array<uint8_t, KORVO_POS_BLOCK_SIZE> pos{};
  return BTRCALL(BOP_CREATE, pos.data(), data.data(), &length, name.data(),
                 static_cast<uint8_t>(name.size()),
                 static_cast<int8_t>(replace ? BCREATE_REPLACE : BCREATE_NEW_ONLY));
}

int16_t CreateRecordFileWith(const std::string &path, const std::vector<uint8_t> &spec,
                             bool replace,
                             const std::vector<std::pair<std::string, std::string>> &toolData) {
  // Called only for its checks; the buffer it returns is dropped.
  NameBuffer(path);  // the same name rules as every other command's
  return recmgr::CreateWithToolData(path, spec.data(), spec.size(), replace, toolData);
}

int16_t CreateFilledRecordFile(const std::string &path, const std::vector<uint8_t> &spec, bool replace,
                               const std::vector<std::pair<std::string, std::string>> &toolData,
                               const recmgr::RecordFeed &feed, std::size_t *failedIndex, int *failedKey,
                               const std::optional<FileOwner> &owner) {
  NameBuffer(path);
  if (owner)
    return recmgr::CreateOwnedWithRecords(path, spec.data(), spec.size(), replace, toolData, owner->name,
                                          owner->mode, feed, failedIndex, failedKey);
  return recmgr::CreateWithRecords(path, spec.data(), spec.size(), replace, toolData, feed, failedIndex, failedKey);
}

// Without a name, or with an empty one, the call gets a null data pointer and length 0. The status
// is returned rather than thrown because the constructor reacts to BSTATUS_INVALID_OWNER by
// fetching the name and trying once more.
int16_t RecordFile::OpenAs(Mode mode, const std::optional<std::string> &owner) {
  std::vector<uint8_t> name = NameBuffer(path_);
  std::string given = owner.value_or("");
  auto length = static_cast<uint32_t>(given.size());
  return BTRCALL(BOP_OPEN, pos_.data(), given.empty() ? nullptr : given.data(), &length, name.data(),
                 static_cast<uint8_t>(name.size()),
                 static_cast<int8_t>(mode == Mode::ReadOnly ? BOPEN_READ_ONLY : BOPEN_NORMAL));
}

RecordFile::RecordFile(const std::string &path, Mode mode) : path_(path) {
  // A name given by file goes with every open (a file without an owner
  // ignores it); the terminal is asked only when the file needs the name:
  // it has none to give otherwise, or (access mode 1) would open read-only.
  if (OwnerFileGiven()) ownerName_ = OwnerName(path);
  int16_t status = OpenAs(mode, ownerName_);
  if (!ownerName_ && status == BSTATUS_INVALID_OWNER) {
    ownerName_ = OwnerName(path);
    status = OpenAs(mode, ownerName_);
  }
  if (status != BSTATUS_SUCCESS) throw ToolError(path_ + ": cannot open it: " + ReachText(status));
  open_ = true;
  if (!ownerName_ && mode == Mode::Normal && OwnerMode() == BOWNER_READS_FREE) {
    ownerName_ = OwnerName(path);
    status = OpenAs(mode, ownerName_);
    if (status != BSTATUS_SUCCESS) {
      open_ = false;
      throw ToolError(path_ + ": cannot open it: " + ReachText(status));
    }
  }
  // The record manager drops trailing blanks from the name it opens.
  std::string opened = path;
  while (!opened.empty() && opened.back() == ' ') opened.pop_back();
  // Taken from the trimmed name, since that is the file really opened: for "data " the identity is
  // that of "data".
  identity_ = IdentityOf(opened);
}

std::unique_ptr<RecordFile> RecordFile::AnotherBlock() const {
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<RecordFile>(new RecordFile(*this, Another{}));
}

// The owner's name is copied from the opened file and passed straight to the open, so OwnerName is
// not called again. The new block has its own position, and reading through it leaves the first
// one's place alone.
RecordFile::RecordFile(const RecordFile &opened, Another)
    : path_(opened.path_), ownerName_(opened.ownerName_), identity_(opened.identity_) {
  const int16_t status = OpenAs(Mode::ReadOnly, ownerName_);
  if (status != BSTATUS_SUCCESS) throw ToolError(path_ + ": cannot open it: " + ReachText(status));
  open_ = true;
  // Carried over so that reads on this block size their records properly without a Stat or Layout
  // of its own.
  variableFixedLength_ = opened.variableFixedLength_;
}

bool RecordFile::IsFile(const std::string &other) const {
  // The first test matters: two empty optionals compare equal, so without it a file with no
  // identity would match any name that cannot be found.
  return identity_ && IdentityOf(other) == identity_;
}

// The status is dropped because a destructor must not throw; call Close where a failed close has
// to be noticed.
RecordFile::~RecordFile() {
  if (!open_) return;
  uint32_t length = 0;
  BTRCALL(BOP_CLOSE, pos_.data(), nullptr, &length, nullptr, 0, 0);
}

void RecordFile::Close() {
  if (!open_) return;
  // Cleared before the call, so that when Fail throws the destructor does not close the same block
  // a second time.
  open_ = false;
  uint32_t length = 0;
  const int16_t status = BTRCALL(BOP_CLOSE, pos_.data(), nullptr, &length, nullptr, 0, 0);
  if (status != BSTATUS_SUCCESS) Fail("cannot close it", status);
}

void RecordFile::Fail(const std::string &what, int status) const {
  throw ToolError(path_ + ": " + what + ": " + StatusText(status));
}

FileStat RecordFile::Stat() {
  std::vector<uint8_t> spec(kStatBufferSize, 0);
  auto length = static_cast<uint32_t>(spec.size());
  const int16_t status = BTRCALL(BOP_STAT, pos_.data(), spec.data(), &length, key_.data(),
                                 static_cast<uint8_t>(key_.size()), 0);
  if (status != BSTATUS_SUCCESS) Fail("cannot read its layout", status);
  // The call sets length to the bytes it filled in; the rest of the large buffer is cut off before
  // parsing, and the minimum keeps resize from ever growing it.
  spec.resize(std::min<std::size_t>(length, spec.size()));
  FileStat stat = ParseStat(spec);
  // Reset first, so that a file of fixed-length records leaves no length behind and Read goes by
  // the caller's record size.
  variableFixedLength_.reset();
  if (stat.layout.variable) variableFixedLength_ = stat.layout.record_length;
  return stat;
}

// Must keep variableFixedLength_ in step just as Stat does, since reads may follow either of them.
FileStat RecordFile::Layout() {
  std::string spec;
  if (const int16_t status = recmgr::GetLayout(pos_.data(), &spec)) Fail("cannot read its layout", status);
  FileStat stat = ParseStat(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(spec.data()), spec.size()));
  variableFixedLength_.reset();
  if (stat.layout.variable) variableFixedLength_ = stat.layout.record_length;
  return stat;
}

int RecordFile::OwnerMode() {
  int mode = -1;
  if (const int16_t status = recmgr::GetOwnerMode(pos_.data(), &mode)) Fail("cannot read its owner", status);
  return mode;
}

void RecordFile::ProveOwnerName(const std::string &name) {
  if (const int16_t status = recmgr::CheckOwnerName(pos_.data(), name)) Fail("not the owner's name", status);
}

std::optional<std::string> RecordFile::GetToolData(const std::string &name) {
  std::string value;
  const int16_t status = recmgr::GetToolData(pos_.data(), name, &value);
  // A missing entry is an ordinary answer and comes back as none; any other bad status throws.
  if (status == BSTATUS_KEY_NOT_FOUND) return std::nullopt;
  if (status != BSTATUS_SUCCESS) Fail("cannot read its " + name, status);
  return value;
}

void RecordFile::SetToolData(const std::string &name, const std::string &value) {
  const int16_t status = recmgr::SetToolData(pos_.data(), name, value);
  if (status != BSTATUS_SUCCESS) Fail("cannot store its " + name, status);
}

// The segments are taken by value because the call needs a writable buffer. Unlike DropIndex this
// returns the status, leaving the caller to decide what a refusal means.
int16_t RecordFile::CreateIndex(std::vector<uint8_t> segments) {
  auto length = static_cast<uint32_t>(segments.size());
  return BTRCALL(BOP_CREATE_INDEX, pos_.data(), segments.data(), &length, nullptr, 0, 0);
}

void RecordFile::DropIndex(int key) {
  const int16_t status = BTRCALL(BOP_DROP_INDEX, pos_.data(), nullptr, nullptr, nullptr, 0, static_cast<int8_t>(key));
  if (status != BSTATUS_SUCCESS) Fail("cannot drop key " + std::to_string(key), status);
}

// All four public read methods end here. The caller keeps passing the same vector: with
// fixed-length records its size is the expected length and must match exactly, with
// variable-length ones it is resized to what was read.
bool RecordFile::Read(uint16_t op, int key, std::vector<uint8_t> &record) {
  // Grown again before each read, because the last one shrank it: after a 40-byte record the
  // buffer would otherwise offer only 40 bytes to the next.
  if (variableFixedLength_) record.resize(KORVO_MAX_RECORD_LENGTH);
  auto length = static_cast<uint32_t>(record.size());
  const int16_t status = BTRCALL(op, pos_.data(), record.data(), &length, key_.data(),
                                 static_cast<uint8_t>(key_.size()), static_cast<int8_t>(key));
  // The end is the one status other than success that does not throw; the contents of record are
  // then not to be used.
  if (status == BSTATUS_END_OF_FILE) return false;
  if (status != BSTATUS_SUCCESS) Fail("cannot read a record", status);
  if (variableFixedLength_) {
    if (length < *variableFixedLength_)
      throw ToolError(path_ + ": a record of " + std::to_string(length) + " bytes, shorter than its fixed part of " +
                      std::to_string(*variableFixedLength_));
    record.resize(length);
    return true;
  }
  if (length != record.size())
    throw ToolError(path_ + ": a record of " + std::to_string(length) + " bytes where " +
                    std::to_string(record.size()) + " were expected");
  return true;
}

bool RecordFile::ReadFirst(std::optional<int> key, std::vector<uint8_t> &record) {
  // The test is whether a key was given, not its number, so key 0 is read along like any other.
  return key ? Read(BOP_GET_FIRST, *key, record) : StepFirst(record);
}

bool RecordFile::ReadNext(std::optional<int> key, std::vector<uint8_t> &record) {
  return key ? Read(BOP_GET_NEXT, *key, record) : StepNext(record);
}

bool RecordFile::StepFirst(std::vector<uint8_t> &record) { return Read(BOP_STEP_FIRST, 0, record); }

bool RecordFile::StepNext(std::vector<uint8_t> &record) { return Read(BOP_STEP_NEXT, 0, record); }

}  // namespace korvo::tool
