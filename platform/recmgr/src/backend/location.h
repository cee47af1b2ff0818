// Files by name: where a file lives decides which storage holds it. A path
// on disk is held by SQLite (backend/sqlite/); a PostgreSQL URI with the file's name
// added to its path (postgresql://host/database/NAME?options) by that
// database (backend/postgres/). A directory that locations.conf maps to a URI sends
// the names in it there (location_config.h). The engine opens, creates and
// checks files only here.
#ifndef KORVO_RECMGR_BACKEND_LOCATION_H
#define KORVO_RECMGR_BACKEND_LOCATION_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "layout/filespec.h"
#include "backend/storage.h"

namespace korvo::recmgr {

using ToolValues = std::vector<std::pair<std::string, std::string>>;

// What one open of a file holds so that exclusive opens, other opens and
// replacing the file keep apart, across blocks and processes. It ends with
// the object, and with the process.
class OpenHold {
 public:
  virtual ~OpenHold() = default;
  // Holds the file alone for a while (Set and Clear Owner), as an
  // exclusive open does: BSTATUS_FILE_IN_USE while another open exists in
  // any process. Share goes back to the hold of an ordinary open.
  virtual int16_t TakeAlone() = 0;
  virtual void Share() = 0;
  // In a child of fork (fork_guard.h): lets go of what it shares with the
  // parent without ending the hold, which stays the parent's until the
  // parent ends it (a descriptor the child kept would keep it after that).
  virtual void LeaveInherited() {}
};

// Whether `name` is a database server's location or file (a URI) rather
// than a path on disk.
bool IsServerLocation(const std::string &name);

// `name` (relative) under the location `dir`: a directory, or a location
// URI (the name joins its path, before any options).
std::string JoinLocation(const std::string &dir, const std::string &name);

// Set Directory's check of a server location, without reaching the server:
// *canonical is what Get Directory then gives; BSTATUS_DIRECTORY for a URI
// that is not one, or one that carries a password.
int16_t CheckLocation(const std::string &location, std::string *canonical);

// One name for every way of naming a file (links, "./", relative names):
// blocks on the same file share one storage by it.
std::string FileIdentity(const std::string &name);
// The file of `name` for every client of the process: FileIdentity names a
// server's file as one client's connection reaches it, this names the file.
std::string PlaceIdentity(const std::string &name);

// Takes the hold for an open of `name`: shared, or alone for an exclusive
// open. BSTATUS_FILE_IN_USE when an exclusive open, or (for `exclusive`)
// any open, holds the file already; BSTATUS_FILE_NOT_FOUND when there is no
// such file; BSTATUS_ACCESS_DENIED when an exclusive
// hold cannot be recorded (a place this process cannot write).
int16_t HoldFile(const std::string &name, bool exclusive, std::unique_ptr<OpenHold> *out);

// Opens the storage of `name`: BSTATUS_FILE_NOT_FOUND, BSTATUS_NOT_OUR_FILE,
// BSTATUS_IO_ERROR for a damaged one. An encrypted file (owner modes 2
// and 3) opens only with its owner's name (null: none given):
// BSTATUS_INVALID_OWNER otherwise. Other owners' names are the caller's
// to check (Storage::OwnerNameIs).
int16_t OpenStorage(const std::string &name, const std::string *ownerName, std::unique_ptr<Storage> *out);

// Makes a new, empty file for `spec` with `tools` stored in it, whole or not
// at all: a failure leaves what was there before, and no temporary file.
// Without `replace` an existing file gives BSTATUS_FILE_EXISTS; a file open
// anywhere gives BSTATUS_FILE_IN_USE. `fill`, when given, writes the first
// records into the new file before it takes its name: it gets the new file's
// storage, seen by no other block or process, and the file exists afterwards
// only when it returned 0 (its status otherwise, nothing of the file left
// and what was at `name` as it was). `owner`, when given, is the new file's
// owner from the start, as Set Owner would make it (the caller checked the
// name and mode): no instant shows the file without it. A place that cannot
// keep the mode (a server, modes 2 and 3) gives BSTATUS_INVALID_OPERATION
// before anything is made.
using FillNew = std::function<int16_t(Storage &)>;
struct NewOwner {
  std::string name;  // 1 to 8 bytes
  int mode = 0;      // 0 to 3
};
int16_t CreateStorage(const std::string &name, const FileSpec &spec, bool replace, const ToolValues &tools,
                      const FillNew &fill = {}, const NewOwner *owner = nullptr);

// Commits the held transactions of several files (Storage::Hold) all or
// none, across a crash at any moment: a status, and then none of them.
// Every file is opened through OpenStorage. Files on disk commit through a
// protocol of their own, files of one database in one server transaction;
// files of several locations cannot commit all or none together: all are
// rolled back and the status is BSTATUS_TRANSACTION.
int16_t CommitTogether(const std::vector<Storage *> &files);

// Tells CheckFile's caller how many records the check has been through,
// every so many records: often enough for a progress bar, seldom enough to
// cost nothing.
struct CheckCounter {
  void (*report)(std::size_t checked, void *ctx) = nullptr;
  void *ctx = nullptr;
  void Checked(std::size_t checked) const {
    if (report != nullptr && checked % 1024 == 0) report(checked, ctx);
  }
};

// In a child of fork, before anything else: what storages share across
// files of a process (a server's connection, the checkpointer) is the
// parent's, and is left to it; the child's opens make their own.
void LeaveInheritedStorage();

// Checks every record and the layout of the file; one line per problem.
// A file whose owner allows no reading without the name needs it
// (`ownerName`, null for none): BSTATUS_INVALID_OWNER otherwise.
int16_t CheckStorage(const std::string &name, const std::string *ownerName, std::vector<std::string> *problems,
                     const CheckCounter &counter = {});

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_LOCATION_H
