/*
 * Maps an operation's bare code to a fixed English name, and to null when no case matches. The
 * call trace relies on both: the name goes into its line, and the null tells it that the code is
 * unknown.
 */
#include "api/operation_name.h"

#include <korvo/btrcall.h>

namespace korvo::recmgr {

// Matches exact codes only, so the caller first takes off the lock bias and the key-only offset,
// as the trace's Decode does. The strings are literals: they last as long as the program and are
// not the caller's to free.
const char *OperationName(int op) {
  switch (op) {
    case BOP_OPEN: return "Open";
    case BOP_CLOSE: return "Close";
    case BOP_INSERT: return "Insert";
    case BOP_UPDATE: return "Update";
    case BOP_DELETE: return "Delete";
    case BOP_GET_EQUAL: return "Get Equal";
    case BOP_GET_NEXT: return "Get Next";
    case BOP_GET_PREVIOUS: return "Get Previous";
    case BOP_GET_GREATER: return "Get Greater";
    case BOP_GET_GE: return "Get Greater or Equal";
    case BOP_GET_LESS: return "Get Less";
    case BOP_GET_LE: return "Get Less or Equal";
    case BOP_GET_FIRST: return "Get First";
    case BOP_GET_LAST: return "Get Last";
    case BOP_CREATE: return "Create";
    case BOP_STAT: return "Stat";
    case BOP_EXTEND: return "Extend";
    case BOP_SET_DIRECTORY: return "Set Directory";
    case BOP_GET_DIRECTORY: return "Get Directory";
    case BOP_BEGIN_TRANSACTION: return "Begin Transaction";
    case BOP_END_TRANSACTION: return "End Transaction";
    case BOP_ABORT_TRANSACTION: return "Abort Transaction";
    case BOP_GET_POSITION: return "Get Position";
    case BOP_GET_DIRECT: return "Get Direct";
    case BOP_STEP_NEXT: return "Step Next";
    case BOP_STOP: return "Stop";
    case BOP_VERSION: return "Version";
    case BOP_UNLOCK: return "Unlock";
    case BOP_RESET: return "Reset";
    case BOP_SET_OWNER: return "Set Owner";
    case BOP_CLEAR_OWNER: return "Clear Owner";
    case BOP_CREATE_INDEX: return "Create Index";
    case BOP_DROP_INDEX: return "Drop Index";
    case BOP_STEP_FIRST: return "Step First";
    case BOP_STEP_LAST: return "Step Last";
    case BOP_STEP_PREVIOUS: return "Step Previous";
    case BOP_GET_NEXT_EXTENDED: return "Get Next Extended";
    case BOP_GET_PREVIOUS_EXTENDED: return "Get Previous Extended";
    case BOP_STEP_NEXT_EXTENDED: return "Step Next Extended";
    case BOP_STEP_PREVIOUS_EXTENDED: return "Step Previous Extended";
    case BOP_INSERT_EXTENDED: return "Insert Extended";
    case BOP_GET_BY_PERCENTAGE: return "Get By Percentage";
    case BOP_FIND_PERCENTAGE: return "Find Percentage";
    // Decode turns this null into op -1, and the trace then writes "unknown" and shows neither
    // lengths nor buffers. Test for it before building a std::string, which must not be given
    // null.
    default: return nullptr;
  }
}

}  // namespace korvo::recmgr
