// The configuration that points a directory at a database server or at
// another directory: $XDG_CONFIG_HOME/korvo/locations.conf
// (~/.config/korvo/locations.conf when XDG_CONFIG_HOME is not set), one
// mapping a line:
//   /srv/korvo/example = postgresql://db.example/korvo?sslmode=require
//   /usr/bin = ~/.local/share/korvo
// A file named in that directory (directly, not in one below it) then lives
// at the location instead: /srv/korvo/example/Company.btr is
// postgresql://db.example/korvo/Company.btr?sslmode=require, and
// /usr/bin/Company.btr is Company.btr in the user's ~/.local/share/korvo.
// A program that keeps its file beside its executable thus works on one
// elsewhere without a change. The first '=' ends the directory; blanks
// around both are dropped; lines starting with '#' and blank lines are
// skipped. A target directory is absolute or starts with "~/" (the home
// directory), and is not mapped again. A line that is not a mapping, whose
// target is a relative path, or whose URI carries a password, is ignored
// (passwords belong in libpq's password file). The file is read again
// whenever it changed.
#ifndef KORVO_RECMGR_BACKEND_LOCATION_CONFIG_H
#define KORVO_RECMGR_BACKEND_LOCATION_CONFIG_H

#include <string>

namespace korvo::recmgr {

// The server name a path on disk is mapped to, or the path itself.
std::string MappedName(const std::string &path);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_LOCATION_CONFIG_H
