// What location.h does for files in a PostgreSQL database: names, holds,
// opening, Create, the commit over several files and the check.
#ifndef KORVO_RECMGR_BACKEND_POSTGRES_SERVER_FILES_H
#define KORVO_RECMGR_BACKEND_POSTGRES_SERVER_FILES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/location.h"

namespace korvo::recmgr::pg {

std::string ServerFileIdentity(const std::string &name);
// The file of `name` whichever client's connection reaches it.
std::string ServerPlace(const std::string &name);
int16_t HoldServerFile(const std::string &name, bool exclusive, std::unique_ptr<OpenHold> *out);
int16_t OpenServerStorage(const std::string &name, std::unique_ptr<Storage> *out);
int16_t CreateServerStorage(const std::string &name, const FileSpec &spec, bool replace, const ToolValues &tools,
                            const FillNew &fill = {}, const NewOwner *owner = nullptr);
bool IsServerStorage(const Storage *f);
// Every file must be a server file. Files of one database commit in one
// server transaction; files of several databases cannot commit all or none
// (no two-phase commit): they are all rolled back, BSTATUS_TRANSACTION.
int16_t CommitServerTogether(const std::vector<Storage *> &files);
int16_t CheckServerStorage(const std::string &name, std::vector<std::string> *problems, const CheckCounter &counter);

}  // namespace korvo::recmgr::pg

#endif  // KORVO_RECMGR_BACKEND_POSTGRES_SERVER_FILES_H
