// Entry points of the record manager for maintenance tools (the korvo
// utility). They work on a position block opened with BTRCALL Open and share
// BTRCALL's lock, so they are safe from several threads. They never throw.
#ifndef KORVO_RECMGR_TOOLS_H
#define KORVO_RECMGR_TOOLS_H

#include <korvo/btrcall.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvo::recmgr {

// Inserts `count` records of the file's record length, stored back to back
// at `records`, in one transaction: either every record is stored or none.
// Autoincrement keys holding 0 get their values assigned and written back
// into `records`. On failure returns the status (5 for a duplicate, 2 or 18
// for the disk) and sets *failedIndex (when not null) to the index of the
// record that failed, or to `count` when the commit itself failed. The
// block's position is left undefined afterwards. `progress`, when not null,
// is called now and then with the number of records stored so far. After a
// 5, *failedKey (when not null) is the number of the unique key whose value
// exists already, in the file or earlier in the batch (-1 otherwise).
KORVO_RECMGR_EXPORT int16_t BulkInsert(void *posBlock, uint8_t *records,
                                       std::size_t count,
                                       std::size_t *failedIndex,
                                       void (*progress)(std::size_t done, void *ctx) = nullptr,
                                       void *ctx = nullptr, int *failedKey = nullptr);

// BulkInsert for records of their own lengths (a file of variable-length
// records, BFILE_VARIABLE_LENGTH): record i is lengths[i] bytes, the records
// back to back at `records`. A length the file does not take (shorter than
// its record length, longer than KORVO_MAX_RECORD_LENGTH; on a file of
// fixed-length records anything but its record length) gives
// BSTATUS_DATA_BUFFER with *failedIndex at that record, and none is stored.
KORVO_RECMGR_EXPORT int16_t BulkInsertSized(void *posBlock, uint8_t *records,
                                            const uint32_t *lengths, std::size_t count,
                                            std::size_t *failedIndex,
                                            void (*progress)(std::size_t done, void *ctx) = nullptr,
                                            void *ctx = nullptr, int *failedKey = nullptr);

// Stores `value` under `name` in the file's own table of tool data (the
// utility keeps its JSON description there). Durable on return.
KORVO_RECMGR_EXPORT int16_t SetToolData(void *posBlock, const std::string &name,
                                        const std::string &value);

// Reads what SetToolData stored under `name`. BSTATUS_KEY_NOT_FOUND when
// nothing is stored under it; `value` is then left empty.
KORVO_RECMGR_EXPORT int16_t GetToolData(void *posBlock, const std::string &name,
                                        std::string *value);

// Creates the file at `path` (resolved as Create resolves its key buffer)
// for the file specification spec[0, specLength), with `toolData` (name,
// value) already stored in it, in one step: the file is built and synced
// beside the target under a temporary name and renamed into place only when
// whole, so any failure leaves what was at `path` exactly as it was and no
// temporary file behind. With `replace`, an existing file is replaced
// (BSTATUS_FILE_IN_USE while any block has it open); without, an existing
// file gives BSTATUS_FILE_EXISTS. Statuses as Create's.
KORVO_RECMGR_EXPORT int16_t CreateWithToolData(
    const std::string &path, const uint8_t *spec, std::size_t specLength, bool replace,
    const std::vector<std::pair<std::string, std::string>> &toolData);

// Hands CreateWithRecords its records one at a time: sets *record to the
// next record's bytes (the caller's, valid until the next call) and *length
// to its length, or *record to null after the last. A status other than 0
// stops the creation with that status.
using RecordFeed = std::function<int16_t(const uint8_t **record, uint32_t *length)>;

// CreateWithToolData that also stores every record `feed` gives, in the
// order given, all in one step: the file appears at `path` only with all of
// them (built beside the target and renamed on disk, one server transaction
// on a server). Any failure, a kill of the process included, leaves no new
// file and what was at `path` (with `replace`, the old file) as it was.
// Records are stored as Insert stores them (autoincrement values assigned,
// duplicates after their equals); none is kept in memory by this call.
// Statuses: Create's (the new file failing to be written, records
// included, gives BSTATUS_CREATE_IO or BSTATUS_DISK_FULL);
// BSTATUS_TRANSACTION_OPERATION inside the process's transaction; then per
// record Insert's (BSTATUS_DUPLICATE_KEY, with
// *failedKey the unique key whose value came twice, else -1;
// BSTATUS_DATA_BUFFER for a length the file does not take) or the feed's
// own, with *failedIndex (when not null) the index of that record; a
// failure of the final commit sets it to the number of records fed.
// The feed runs outside BTRCALL's lock, so it may read another file through
// BTRCALL (the source of a copy). On a server the file is built in the
// connection's transaction until the commit: another thread's writes to
// files of the same database while the feed runs would join it, so no other
// thread should write there meanwhile.
KORVO_RECMGR_EXPORT int16_t CreateWithRecords(
    const std::string &path, const uint8_t *spec, std::size_t specLength, bool replace,
    const std::vector<std::pair<std::string, std::string>> &toolData, const RecordFeed &feed,
    std::size_t *failedIndex = nullptr, int *failedKey = nullptr);

// CreateWithRecords for a file that has an owner from the start, as Set
// Owner gives one: named `ownerName` (1 to 8 bytes, up to a zero as in Set
// Owner's buffers) in access mode `ownerMode` (0 to 3; 2 and 3 encrypt the
// file at rest). The owner is part of the one step: the file never exists,
// not for an instant nor after a kill, without it, and in modes 2 and 3 no
// page of it is ever written in the clear. A name or mode Set Owner would
// refuse gives BSTATUS_INVALID_OWNER; a place that cannot keep the mode (a
// server, for modes 2 and 3) gives BSTATUS_INVALID_OPERATION; nothing is
// made either way. Copying a file with its owner: the caller proves the
// name with CheckOwnerName on the source first.
KORVO_RECMGR_EXPORT int16_t CreateOwnedWithRecords(
    const std::string &path, const uint8_t *spec, std::size_t specLength, bool replace,
    const std::vector<std::pair<std::string, std::string>> &toolData, const std::string &ownerName,
    int ownerMode, const RecordFeed &feed, std::size_t *failedIndex = nullptr, int *failedKey = nullptr);

// Whether `ownerName` is the name of the owner of the file open on
// `posBlock`: 0 when it is, BSTATUS_INVALID_OWNER when it is not or the
// file has no owner, BSTATUS_NO_OPEN. A block may be open without the name
// (access mode 1): this tells whether a name is right
// without a write. The first check of a name is a slow hash.
KORVO_RECMGR_EXPORT int16_t CheckOwnerName(void *posBlock, const std::string &ownerName);

// Why this thread's last Open, Create or Set Directory (or a tool's create
// or check) failed, where the record manager knows more than the status:
// what keeps a server name from being a connection (BSTATUS_INVALID_NAME,
// BSTATUS_DIRECTORY), or the server's own message when it refused
// (BSTATUS_SERVER_ERROR) or was not reached (BSTATUS_COMMUNICATIONS). One
// line; empty when there is nothing more to tell.
KORVO_RECMGR_EXPORT std::string LastFailureText();

// Checks the file at `path` (not necessarily open): the database's own
// integrity check, the layout, and every key index against the records.
// Returns 0 when sound; otherwise a status (12, 30, 2, ...) and one line per
// problem in `problems`. `progress`, when given, is called now and then
// with the number of records checked so far (from the same thread).
using CheckProgress = void (*)(std::size_t checked, void *ctx);
KORVO_RECMGR_EXPORT int16_t CheckFile(const std::string &path,
                                      std::vector<std::string> *problems,
                                      CheckProgress progress = nullptr, void *ctx = nullptr);

// The same for a file with an owner: `ownerName` is the name Open takes
// in its data buffer. A file whose owner lets nobody read without the
// name (access modes 0, 2 and 3) gives BSTATUS_INVALID_OWNER without it or
// with another; an encrypted file (modes 2 and 3) cannot be read at all
// without it.
KORVO_RECMGR_EXPORT int16_t CheckFile(const std::string &path, const std::string &ownerName,
                                      std::vector<std::string> *problems,
                                      CheckProgress progress = nullptr, void *ctx = nullptr);

// The access mode of the owner of the file open on `posBlock` (Set Owner's
// 0 to 3), or -1 when it has none. Never the name: it is not kept.
// BSTATUS_NO_OPEN when the block is not open.
KORVO_RECMGR_EXPORT int16_t GetOwnerMode(void *posBlock, int *mode);

// The file specification of the file open on `posBlock` as Stat gives it,
// but without counting: the record count and each key's distinct values
// read 0. Stat walks every key index to count; a tool that needs only the
// layout need not wait for that on a large file. BSTATUS_NO_OPEN when the
// block is not open.
KORVO_RECMGR_EXPORT int16_t GetLayout(void *posBlock, std::string *spec);

// For tests that kill a process inside a commit over several files: `hook`
// is called, in the calling thread, as each step of that commit and of the
// recovery of one completes, with the step's name: "intent written", "part
// committed" (once a file), "committed" (the commit point), "part settled"
// (once a file, by the committer or a recovery), "intent removed". A hook that
// never returns (it kills the process) leaves the files as a crash there
// would. Null removes it. Set it before the first call, from one thread.
KORVO_RECMGR_EXPORT void SetCommitStepHook(void (*hook)(const char *step));

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_TOOLS_H
