// The record manager's call interface.
//
// One entry point performs every operation; the operation code picks what it
// does, and the result is a status code: zero means success. Everything else
// goes through the buffers the caller hands over. The call never reads or
// writes outside dataBuffer[0, *dataLength) and keyBuffer[0, keyLength), never
// throws and never aborts. It is safe to call from several threads: calls are
// serialised inside the library.
//
// The position block (KORVO_POS_BLOCK_SIZE bytes) belongs to the record manager
// from Open until Close or Reset; its contents are opaque. A block that was
// never opened, was zero-filled, was copied elsewhere or was closed gives
// BSTATUS_NO_OPEN.
#ifndef KORVO_BTRCALL_H
#define KORVO_BTRCALL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KORVO_RECMGR_EXPORT __attribute__((visibility("default")))
#else
#define KORVO_RECMGR_EXPORT
#endif

#define KORVO_POS_BLOCK_SIZE 128
#define KORVO_MAX_KEYS 24
#define KORVO_MAX_KEY_LENGTH 255

/* Operation codes. The remainder modulo 100 picks the operation. */
enum {
  BOP_OPEN = 0,           /* key buffer: file name; key number: open mode */
  BOP_CLOSE = 1,          /* frees the position block */
  BOP_INSERT = 2,         /* data buffer: the new record */
  BOP_UPDATE = 3,         /* replaces the current record */
  BOP_DELETE = 4,         /* removes the current record */
  BOP_GET_EQUAL = 5,      /* key buffer: the key value sought */
  BOP_GET_NEXT = 6,       /* next along the current key path */
  BOP_GET_PREVIOUS = 7,   /* previous along the current key path */
  BOP_GET_GREATER = 8,    /* first key value greater than the key buffer */
  BOP_GET_GE = 9,         /* first key value greater than or equal */
  BOP_GET_LESS = 10,      /* last key value less than the key buffer */
  BOP_GET_LE = 11,        /* last key value less than or equal */
  BOP_GET_FIRST = 12,     /* first record in key order */
  BOP_GET_LAST = 13,      /* last record in key order */
  BOP_CREATE = 14,        /* key buffer: path; data buffer: file specification */
  BOP_STAT = 15,          /* data buffer receives the file specification */
  BOP_SET_DIRECTORY = 17, /* key buffer: directory, zero-terminated */
  BOP_GET_DIRECTORY = 18, /* key buffer receives the directory */
  BOP_GET_POSITION = 22,  /* data buffer receives the 4-byte position */
  BOP_GET_DIRECT = 23,    /* data buffer: 4-byte position, then the record */
  BOP_STEP_NEXT = 24,     /* next in physical order */
  BOP_VERSION = 26,       /* data buffer receives 5 bytes of version */
  BOP_RESET = 28,         /* closes every file this process opened */
  BOP_STEP_FIRST = 33,    /* first in physical order */
  BOP_STEP_LAST = 34,     /* last in physical order */
  BOP_STEP_PREVIOUS = 35, /* previous in physical order */
  BOP_KEY_ONLY = 50,      /* added to 5..13: position and key, no data */
  BOP_LOCK_BIAS = 100     /* 100..400 added to a read: accepted, no lock kept */
};

/* Open modes, passed as the key number of Open. */
enum {
  BOPEN_NORMAL = 0,
  BOPEN_ACCELERATED = -1, /* as normal */
  BOPEN_READ_ONLY = -2,   /* writes give BSTATUS_ACCESS_DENIED */
  BOPEN_VERIFY = -3,      /* as normal */
  BOPEN_EXCLUSIVE = -4    /* other opens give BSTATUS_FILE_IN_USE */
};

/* Create modes, passed as the key number of Create. */
enum {
  BCREATE_REPLACE = 0,    /* replaces an existing file */
  BCREATE_NEW_ONLY = -1   /* BSTATUS_FILE_EXISTS when the file exists */
};

/* Status codes. */
enum {
  BSTATUS_SUCCESS = 0,
  BSTATUS_INVALID_OPERATION = 1,  /* unknown or unsupported operation */
  BSTATUS_IO_ERROR = 2,           /* the file is damaged or the disk failed */
  BSTATUS_NO_OPEN = 3,            /* the position block is not open */
  BSTATUS_KEY_NOT_FOUND = 4,      /* Get Equal found nothing */
  BSTATUS_DUPLICATE_KEY = 5,      /* a unique key value exists already */
  BSTATUS_INVALID_KEY = 6,        /* the key number is not a key of the file */
  BSTATUS_DIFFERENT_KEY = 7,      /* Get Next/Previous on another key path */
  BSTATUS_INVALID_POSITION = 8,   /* no current record or position */
  BSTATUS_END_OF_FILE = 9,        /* past either end, or nothing qualifies */
  BSTATUS_MODIFIABLE = 10,        /* changed a key that is not modifiable */
  BSTATUS_INVALID_NAME = 11,      /* empty or unusable file name */
  BSTATUS_FILE_NOT_FOUND = 12,    /* the file does not exist */
  BSTATUS_DISK_FULL = 18,         /* no room left on the device */
  BSTATUS_KEY_BUFFER = 21,        /* key buffer missing or too short */
  BSTATUS_DATA_BUFFER = 22,       /* data buffer missing or wrong length */
  BSTATUS_POSITION_BLOCK = 23,    /* position block missing */
  BSTATUS_PAGE_SIZE = 24,         /* Create: page size not 512..4096 by 512 */
  BSTATUS_CREATE_IO = 25,         /* Create: the file could not be written */
  BSTATUS_NUMBER_OF_KEYS = 26,    /* Create: no key, or more than 24 */
  BSTATUS_KEY_POSITION = 27,      /* Create: key outside the record */
  BSTATUS_RECORD_LENGTH = 28,     /* Create: record length zero */
  BSTATUS_KEY_LENGTH = 29,        /* Create: bad segment or key length */
  BSTATUS_NOT_OUR_FILE = 30,      /* not a record-manager file */
  BSTATUS_DIRECTORY = 35,         /* Set Directory: no such directory */
  BSTATUS_INVALID_DATA_ACCESS = 43, /* Get Direct: no record there */
  BSTATUS_INCONSISTENT_FLAGS = 45,/* Create: unsupported or clashing flags */
  BSTATUS_ACCESS_DENIED = 46,     /* write through a read-only open */
  BSTATUS_KEY_TYPE = 49,          /* Create: unsupported key type */
  BSTATUS_FILE_EXISTS = 59,       /* Create -1 on an existing file */
  BSTATUS_CONFLICT = 80,          /* record changed elsewhere since read */
  BSTATUS_FILE_IN_USE = 85,       /* locked by another open or process */
  BSTATUS_MODE_ERROR = 88         /* Open: unknown open mode */
};

/* File specification layout (Create and Stat), little-endian. */
enum {
  BSPEC_FILE_SIZE = 16,       /* file part */
  BSPEC_SEGMENT_SIZE = 16,    /* one per key segment, after the file part */
  /* key flags */
  BKEY_DUPLICATES = 0x0001,
  BKEY_MODIFIABLE = 0x0002,
  BKEY_BINARY = 0x0004,
  BKEY_NULL = 0x0008,         /* not supported */
  BKEY_SEGMENTED = 0x0010,    /* another segment of the same key follows */
  BKEY_ALT_COLLATION = 0x0020,/* not supported */
  BKEY_DESCENDING = 0x0040,
  BKEY_EXTENDED_TYPE = 0x0100,
  BKEY_MANUAL_NULL = 0x0200,  /* not supported */
  BKEY_CASE_INSENSITIVE = 0x0400,
  /* extended key types */
  BTYPE_STRING = 0,
  BTYPE_INTEGER = 1,
  BTYPE_LSTRING = 10,
  BTYPE_ZSTRING = 11,
  BTYPE_UNSIGNED = 14,
  BTYPE_AUTOINCREMENT = 15
};

/* Performs one operation. Returns 0 on success, otherwise a status above. */
KORVO_RECMGR_EXPORT int16_t BTRCALL(uint16_t operation, void *posBlock,
                                    void *dataBuffer, uint32_t *dataLength,
                                    void *keyBuffer, uint8_t keyLength,
                                    int8_t keyNumber);

#ifdef __cplusplus
}
#endif

#endif /* KORVO_BTRCALL_H */
