/*
 * Turns a record-manager status into text of the form "status N (words)" for messages. StatusText
 * writes the number and takes the words from Name, a fixed table in a switch over the BSTATUS
 * constants.
 */
#include "status_text.h"

#include <korvo/btrcall.h>

#include <string_view>

namespace korvo::tool {
namespace {

// The texts users of the record manager know these statuses by.
std::string_view Name(int status) {
  // The views point at string literals, so they stay valid after the return. A status without a
  // case gets "Unknown", so a new BSTATUS constant needs a case here before its words can appear.
  switch (status) {
    case BSTATUS_INVALID_OPERATION: return "Invalid Operation";
    case BSTATUS_IO_ERROR: return "I/O Error";
    case BSTATUS_NO_OPEN: return "No Open";
    case BSTATUS_KEY_NOT_FOUND: return "Key Not Found";
    case BSTATUS_DUPLICATE_KEY: return "Duplicates Error";
    case BSTATUS_INVALID_KEY: return "Invalid Key Error";
    case BSTATUS_DIFFERENT_KEY: return "Different Key Number";
    case BSTATUS_INVALID_POSITION: return "Invalid Positioning";
    case BSTATUS_END_OF_FILE: return "End of File";
    case BSTATUS_MODIFIABLE: return "Modifiable Error";
    case BSTATUS_INVALID_NAME: return "Invalid File Name";
    case BSTATUS_FILE_NOT_FOUND: return "File Not Found";
    case BSTATUS_DISK_FULL: return "Disk Full";
    case BSTATUS_KEY_BUFFER: return "Key Buffer Error";
    case BSTATUS_DATA_BUFFER: return "Record Buffer";
    case BSTATUS_POSITION_BLOCK: return "Position Block";
    case BSTATUS_PAGE_SIZE: return "Page Size";
    case BSTATUS_NUMBER_OF_KEYS: return "Number of Keys";
    case BSTATUS_KEY_POSITION: return "Key Position";
    case BSTATUS_RECORD_LENGTH: return "Record Length";
    case BSTATUS_KEY_LENGTH: return "Key Length";
    case BSTATUS_NOT_OUR_FILE: return "Not a Record-Manager File";
    case BSTATUS_DIRECTORY: return "Directory Error";
    case BSTATUS_INVALID_DATA_ACCESS: return "Invalid Data Access";
    case BSTATUS_INCONSISTENT_FLAGS: return "Inconsistent Key Flags";
    case BSTATUS_ACCESS_DENIED: return "Access Denied";
    case BSTATUS_KEY_TYPE: return "Key Type Error";
    case BSTATUS_FILE_EXISTS: return "File Exists";
    case BSTATUS_CONFLICT: return "Conflict";
    case BSTATUS_FILE_IN_USE: return "File In Use";
    case BSTATUS_MODE_ERROR: return "Mode Error";
    default: return "Unknown";
  }
}

}  // namespace

// The number is written even when Name has no words for it, so a text that ends in "(Unknown)"
// still tells which status came back.
std::string StatusText(int status) {
  return "status " + std::to_string(status) + " (" + std::string(Name(status)) + ")";
}

}  // namespace korvo::tool
