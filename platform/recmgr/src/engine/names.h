// File names and the process's current directory.
#ifndef KORVO_RECMGR_ENGINE_NAMES_H
#define KORVO_RECMGR_ENGINE_NAMES_H

#include <cstdint>
#include <string>

namespace korvo::recmgr {

// The text in key[0, keyLength) up to the first zero byte. With
// trimBlanks, trailing blanks are dropped (file names); directories keep
// theirs.
std::string TextFromKeyBuffer(const void *key, uint8_t keyLength, bool trimBlanks);

// Resolves a file name against the directory of the last Set Directory (the
// working directory before any). Empty when the name is empty.
std::string ResolveFileName(const std::string &name);

// Set Directory and Get Directory. The directory is kept without ".", ".."
// or repeated '/', links as the caller named them. The caller holds the
// engine's lock.
int16_t SetCurrentDirectory(const std::string &dir);
std::string CurrentDirectory();

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_ENGINE_NAMES_H
