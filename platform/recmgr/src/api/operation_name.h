// Names of the operations, as the call trace writes them.
#ifndef KORVO_RECMGR_API_OPERATION_NAME_H
#define KORVO_RECMGR_API_OPERATION_NAME_H

namespace korvo::recmgr {

// "Get Equal" for BOP_GET_EQUAL; null for a code that names no operation.
const char *OperationName(int op);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_API_OPERATION_NAME_H
