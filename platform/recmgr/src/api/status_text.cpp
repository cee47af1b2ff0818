// Texts for statuses, for programs and tools that show a status to a person.
#include <korvo/btrcall.h>

// Looks the status up in a fixed table of literals, so it takes no lock, allocates nothing and may
// be called from several threads at once; the caller must not free or change the result. C linkage
// keeps the name unmangled, so that C programs can link to it. The trace passes its 16-bit status,
// which widens to int unchanged.
extern "C" const char *korvo_status_text(int status) {
  switch (status) {
    case BSTATUS_SUCCESS: return "Success";
    // Apart from a concurrent Begin Transaction, the trace expects this status when the code
    // divided by BOP_LOCK_BIAS gives 5 or more, and then leaves the call's lengths and buffers out
    // of its line.
    case BSTATUS_INVALID_OPERATION: return "Invalid Operation";
    case BSTATUS_IO_ERROR: return "I/O Error";
    case BSTATUS_NO_OPEN: return "No Open";
    case BSTATUS_KEY_NOT_FOUND: return "Key Not Found";
    case BSTATUS_DUPLICATE_KEY: return "Duplicates Error";
    case BSTATUS_INVALID_KEY: return "Invalid Key Error";
    case BSTATUS_DIFFERENT_KEY: return "Different Key Number";
    case BSTATUS_INVALID_POSITION: return "Invalid Positioning";
    // Not always an empty result: after an extended read the trace still takes the data buffer as
    // holding records with this status, as it does with Buffer Full and Rejection Limit Reached.
    case BSTATUS_END_OF_FILE: return "End of File";
    case BSTATUS_MODIFIABLE: return "Modifiable Error";
    case BSTATUS_INVALID_NAME: return "Invalid File Name";
    case BSTATUS_FILE_NOT_FOUND: return "File Not Found";
    case BSTATUS_DISK_FULL: return "Disk Full";
    case BSTATUS_KEY_BUFFER: return "Key Buffer Error";
    case BSTATUS_DATA_BUFFER: return "Record Buffer";
    case BSTATUS_POSITION_BLOCK: return "Position Block";
    case BSTATUS_PAGE_SIZE: return "Page Size";
    case BSTATUS_CREATE_IO: return "Create I/O Error";
    case BSTATUS_NUMBER_OF_KEYS: return "Number of Keys";
    case BSTATUS_KEY_POSITION: return "Key Position";
    case BSTATUS_RECORD_LENGTH: return "Record Length";
    case BSTATUS_KEY_LENGTH: return "Key Length";
    case BSTATUS_NOT_OUR_FILE: return "Not a Record-Manager File";
    case BSTATUS_DIRECTORY: return "Directory Error";
    case BSTATUS_TRANSACTION: return "Transaction Error";
    case BSTATUS_BEGIN_TRANSACTION: return "Transaction Already Active";
    case BSTATUS_END_ABORT: return "No Transaction Active";
    case BSTATUS_TRANSACTION_FILES: return "Too Many Files in Transaction";
    case BSTATUS_TRANSACTION_OPERATION: return "Not Allowed in a Transaction";
    case BSTATUS_INVALID_DATA_ACCESS: return "Invalid Data Access";
    case BSTATUS_INCONSISTENT_FLAGS: return "Inconsistent Key Flags";
    case BSTATUS_ACCESS_DENIED: return "Access Denied";
    case BSTATUS_COLLATION: return "Invalid Alternate Sequence Definition";
    case BSTATUS_KEY_TYPE: return "Key Type Error";
    case BSTATUS_OWNER_SET: return "Owner Already Set";
    case BSTATUS_INVALID_OWNER: return "Invalid Owner";
    case BSTATUS_VARIABLE_PAGE: return "Variable Part Damaged";
    case BSTATUS_INCOMPLETE_INDEX: return "Incomplete Index";
    case BSTATUS_FILE_EXISTS: return "File Exists";
    case BSTATUS_BUFFER_FULL: return "Buffer Full";
    case BSTATUS_DESCRIPTOR: return "Malformed Descriptor";
    case BSTATUS_FILTER_LIMIT: return "Rejection Limit Reached";
    case BSTATUS_DEADLOCK: return "Deadlock";
    case BSTATUS_CONFLICT: return "Conflict";
    case BSTATUS_LOCK_ERROR: return "Lock Error";
    case BSTATUS_RECORD_IN_USE: return "Record In Use";
    case BSTATUS_FILE_IN_USE: return "File In Use";
    case BSTATUS_HANDLE_FULL: return "Handle Full";
    case BSTATUS_MODE_ERROR: return "Mode Error";
    case BSTATUS_SERVER_ERROR: return "Server Error";
    case BSTATUS_TRANSACTION_FULL: return "Transaction Full";
    case BSTATUS_LOCK_TYPE: return "Incompatible Lock Type";
    case BSTATUS_SESSION_LOST: return "Session No Longer Valid";
    case BSTATUS_COMMUNICATIONS: return "Server Unreachable";
    // Never null, unlike OperationName: the trace turns the result straight into a std::string
    // without a test. The text does not carry the number, so a caller that wants to tell unknown
    // statuses apart prints it as well, as the trace does.
    default: return "Unknown status";
  }
}
