// Encrypted files (owner modes 2 and 3): an SQLite VFS over the default
// one that encrypts every page of the database and of its WAL with the
// file's data key (owner_name.h), by libsodium's XChaCha20-Poly1305.
//
// On disk an encrypted file is a plain header of kHeaderBytes (a magic
// string, the page size, the owner's record: all an open needs before it
// can decrypt anything), then SQLite's pages, each sealed on its own: the
// page's first page size - kReserve bytes encrypted, then a random nonce
// and the tag in the page's last kReserve bytes, which SQLite leaves
// unused (its reserved bytes per page). The tag covers the page's number
// too, so a page moved elsewhere fails like a changed one: BSTATUS_IO_ERROR,
// never wrong data. The WAL keeps SQLite's own layout: its header and each
// frame's header (page numbers, salts and checksums, nothing of a record)
// in the clear, each frame's page sealed as in the file. SQLite sees the
// file without the header, so a program that opens it as an SQLite file
// finds no database there. An encrypted file never gets a rollback journal
// (its opening is refused) and its connection keeps temporaries in memory:
// no page leaves the process unsealed.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_CRYPT_VFS_H
#define KORVO_RECMGR_BACKEND_SQLITE_CRYPT_VFS_H

#include <cstdint>
#include <string>

#include "owner/owner_name.h"

namespace korvo::recmgr::crypt {

inline constexpr uint32_t kHeaderBytes = 4096;
inline constexpr int kReserve = 40;  // bytes of each page: the nonce (24) and the tag (16)

// The VFS's name, registered on first use (never as the default). Files
// without a key in use pass straight through to the default VFS.
const char *VfsName();

// What the start of a file says. Read through SQLite's default VFS: the
// database file is never opened outside SQLite, whose locks would go with
// any descriptor closed.
enum class Head { Plain, Encrypted, Damaged };
Head ReadHeader(const std::string &path, std::string *ownerRecord, uint32_t *pageSize);

// Writes the header of a new encrypted file at `path`, which must exist
// empty and be open nowhere, and syncs it. BSTATUS_CREATE_IO or
// BSTATUS_DISK_FULL on failure.
int16_t WriteHeader(const std::string &path, const std::string &ownerRecord, uint32_t pageSize);

// While one lives, the VFS encrypts the file at `path` (its FileIdentity)
// and its WAL with `key`. Several for one path share the first one's key.
class KeyUse {
 public:
  KeyUse(const std::string &path, const owner::Key &key, uint32_t pageSize);
  ~KeyUse();
  KeyUse(const KeyUse &) = delete;
  KeyUse &operator=(const KeyUse &) = delete;

 private:
  std::string path_;
};

}  // namespace korvo::recmgr::crypt

#endif  // KORVO_RECMGR_BACKEND_SQLITE_CRYPT_VFS_H
