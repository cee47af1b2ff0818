// The configuration that points a directory at a database server:
// $XDG_CONFIG_HOME/korvo/locations.conf (~/.config/korvo/locations.conf when
// XDG_CONFIG_HOME is not set), one mapping a line:
//   /srv/korvo/example = postgresql://db.example/korvo?sslmode=require
// A file named in that directory (directly, not in one below it) then lives
// at the location instead: /srv/korvo/example/Company.btr is
// postgresql://db.example/korvo/Company.btr?sslmode=require. The first '='
// ends the directory; blanks around both are dropped; lines starting with
// '#' and blank lines are skipped. A line that is not a mapping, or whose URI
// carries a password, is ignored (passwords belong in libpq's password
// file). The file is read again whenever it changed.
#ifndef KORVO_RECMGR_STORAGE_LOCATION_CONFIG_H
#define KORVO_RECMGR_STORAGE_LOCATION_CONFIG_H

#include <string>

namespace korvo::recmgr {

// The server name a path on disk is mapped to, or the path itself.
std::string MappedName(const std::string &path);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_STORAGE_LOCATION_CONFIG_H
