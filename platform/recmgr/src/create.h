// Create: writes a new, empty file for a file specification, whole or not
// at all.
#ifndef KORVO_RECMGR_CREATE_H
#define KORVO_RECMGR_CREATE_H

#include <cstdint>
#include <string>

#include "filespec.h"

namespace korvo::recmgr {

// Creates the file at `path`. With `replace`, an existing file is replaced
// (85 while any block of any process has it open); without, an existing
// file gives 59. The new file is built beside the target and renamed into
// place, so a failure leaves whatever was there before.
int16_t CreateFile(const std::string &path, const FileSpec &spec, bool replace);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_CREATE_H
