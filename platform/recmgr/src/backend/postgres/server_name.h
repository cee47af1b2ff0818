// Names of files in a PostgreSQL database: the location URI in libpq's own
// syntax with the file's name added to its path, before any options:
//   postgresql://db.example:5432/korvo/Company.btr?sslmode=require
// names the file "Company.btr" in the database "korvo" of that server.
#ifndef KORVO_RECMGR_BACKEND_POSTGRES_SERVER_NAME_H
#define KORVO_RECMGR_BACKEND_POSTGRES_SERVER_NAME_H

#include <cstdint>
#include <string>

namespace korvo::recmgr::pg {

// Whether `name` is a server name or location at all (its scheme).
bool IsServerName(const std::string &name);

struct ServerName {
  std::string location;  // the URI without the file: what libpq connects to
  std::string file;      // the file's name in the database, percent-decoded
};

// Splits a full file name. BSTATUS_INVALID_NAME, saying why in
// FailureText, when it is no URI of ours, names no file, is no connection
// libpq could make (its syntax, an unknown option, a value libpq refuses),
// or carries a password (in the user part or as an option): passwords
// belong in libpq's password file, service file or environment, never in a
// name that lands in key buffers, directories and arguments.
int16_t ParseServerName(const std::string &name, ServerName *out);

// Checks a location (Set Directory's argument) the same way, giving
// BSTATUS_DIRECTORY; the file part may be empty. Trailing '/' are dropped
// from *canonical.
int16_t CheckServerLocation(const std::string &location, std::string *canonical);

// A name relative to a location: added to its path, before the options.
std::string JoinServerName(const std::string &location, const std::string &relative);

}  // namespace korvo::recmgr::pg

#endif  // KORVO_RECMGR_BACKEND_POSTGRES_SERVER_NAME_H
