// Each of location.h's functions hands the name to the storage of its kind
// of location: a path on disk (after locations.conf had its say) to SQLite,
// a server name to PostgreSQL.
#include "backend/location.h"

#include <korvo/btrcall.h>

#include "backend/postgres/connection.h"
#include "backend/postgres/server_files.h"
#include "backend/postgres/server_name.h"
#include "backend/sqlite/checkpoints.h"
#include "backend/sqlite/disk_files.h"
#include "backend/location_config.h"
#include "backend/session.h"

namespace korvo::recmgr {
namespace {

// The name as the storage knows it: a server name stays, a path goes where
// the configuration maps its directory.
std::string Located(const std::string &name) { return pg::IsServerName(name) ? name : MappedName(name); }

}  // namespace

bool IsServerLocation(const std::string &name) { return pg::IsServerName(name); }

std::string JoinLocation(const std::string &dir, const std::string &name) {
  return pg::JoinServerName(dir, name);
}

int16_t CheckLocation(const std::string &location, std::string *canonical) {
  return pg::CheckServerLocation(location, canonical);
}

std::string FileIdentity(const std::string &name) {
  const std::string at = Located(name);
  return pg::IsServerName(at) ? pg::ServerFileIdentity(at) : DiskFileIdentity(at);
}

std::string PlaceIdentity(const std::string &name) {
  const std::string at = Located(name);
  return pg::IsServerName(at) ? pg::ServerPlace(at) : DiskFileIdentity(at);
}

int16_t HoldFile(const std::string &name, bool exclusive, std::unique_ptr<OpenHold> *out) {
  const std::string at = Located(name);
  return pg::IsServerName(at) ? pg::HoldServerFile(at, exclusive, out) : HoldDiskFile(at, exclusive, out);
}

// Files on a server have no owner (Set Owner gives BSTATUS_INVALID_OPERATION
// there): a name given to open one is not asked for, as on disk for a file
// without an owner.
int16_t OpenStorage(const std::string &name, const std::string *ownerName, std::unique_ptr<Storage> *out) {
  const std::string at = Located(name);
  return pg::IsServerName(at) ? pg::OpenServerStorage(at, out) : OpenDiskStorage(at, ownerName, out);
}

int16_t CreateStorage(const std::string &name, const FileSpec &spec, bool replace, const ToolValues &tools,
                      const FillNew &fill, const NewOwner *owner) {
  const std::string at = Located(name);
  return pg::IsServerName(at) ? pg::CreateServerStorage(at, spec, replace, tools, fill, owner)
                              : CreateDiskStorage(at, spec, replace, tools, fill, owner);
}

int16_t CommitTogether(const std::vector<Storage *> &files) {
  std::size_t onServer = 0;
  for (const Storage *f : files) onServer += pg::IsServerStorage(f) ? 1 : 0;
  if (onServer == 0) return CommitDiskTogether(files);
  if (onServer == files.size()) return pg::CommitServerTogether(files);
  // Disk and server cannot commit all or none together: none of them.
  for (Storage *f : files) f->AbortHeld();
  return BSTATUS_TRANSACTION;
}

int16_t CheckStorage(const std::string &name, const std::string *ownerName, std::vector<std::string> *problems,
                     const CheckCounter &counter) {
  const std::string at = Located(name);
  return pg::IsServerName(at) ? pg::CheckServerStorage(at, problems, counter)
                              : CheckDiskStorage(at, ownerName, problems, counter);
}

void LeaveInheritedStorage() {
  pg::Connection::LeaveInherited();
  checkpoints::AfterFork();
}

void EndSession(uint64_t session) { pg::Connection::EndSession(session); }

}  // namespace korvo::recmgr
