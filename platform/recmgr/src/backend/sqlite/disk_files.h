// What location.h does for files on disk (SQLite): location.cpp hands every
// name that is a path here.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_DISK_FILES_H
#define KORVO_RECMGR_BACKEND_SQLITE_DISK_FILES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/location.h"

namespace korvo::recmgr {

std::string DiskFileIdentity(const std::string &name);
int16_t HoldDiskFile(const std::string &name, bool exclusive, std::unique_ptr<OpenHold> *out);
int16_t OpenDiskStorage(const std::string &name, const std::string *ownerName, std::unique_ptr<Storage> *out);
int16_t CreateDiskStorage(const std::string &name, const FileSpec &spec, bool replace, const ToolValues &tools,
                          const FillNew &fill = {}, const NewOwner *owner = nullptr);
// Every file must be an SQLite storage (held_transaction.cpp).
int16_t CommitDiskTogether(const std::vector<Storage *> &files);
int16_t CheckDiskStorage(const std::string &name, const std::string *ownerName, std::vector<std::string> *problems,
                         const CheckCounter &counter);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SQLITE_DISK_FILES_H
