/* The record manager's call interface: everything a caller needs.
 *
 * One entry point, BTRCALL, performs every operation; the operation code
 * picks what it does and the result is a status code: zero means success.
 * Everything else goes through the buffers the caller hands over. BTRCALLID
 * (at the end) is the same for one of several client identities of a
 * process.
 *
 * What holds for every call:
 * - It never reads or writes outside dataBuffer[0, *dataLength) and
 *   keyBuffer[0, keyLength), never throws and never aborts. A null pointer an
 *   operation needs gives a status (BSTATUS_DATA_BUFFER, BSTATUS_KEY_BUFFER,
 *   BSTATUS_POSITION_BLOCK), never a crash.
 * - It is safe to call from several threads: calls are serialised inside
 *   the library; a call that waits (for a lock, for another identity's
 *   transaction) lets the others go on meanwhile. Position blocks are not
 *   tied to a thread. The first Open starts one thread of the library's
 *   own, which lets go of what the files on disk keep open between calls
 *   once they are idle; it never keeps the process from exiting.
 * - A child of fork may call it: a call of another thread at the moment of
 *   the fork is finished first, and the child starts with every block
 *   closed, as after Stop, and no transaction or client identity. What the
 *   parent had open stays the parent's: the child opens the files it needs
 *   itself.
 * - The position block (KORVO_POS_BLOCK_SIZE bytes) belongs to the record
 *   manager from Open until Close or Reset; its contents are opaque. A block
 *   that was never opened, was zero-filled, was copied elsewhere or was
 *   closed gives BSTATUS_NO_OPEN.
 * - Operation code: the remainder modulo 100 picks the operation.
 *   BOP_KEY_ONLY (+50) on a keyed read (BOP_GET_EQUAL..BOP_GET_LAST) is its
 *   key-only form: it positions and fills the key buffer but leaves the data
 *   buffer and *dataLength untouched. A lock bias (BOP_LOCK_*: +100 to +400)
 *   on a read (BOP_GET_EQUAL..BOP_GET_LAST and their key-only forms,
 *   BOP_GET_DIRECT, the Step operations) locks the record it reads (see
 *   Record locks below); on any other operation it changes nothing. Any
 *   other bias gives BSTATUS_INVALID_OPERATION.
 * - Record locks. +100 (BOP_LOCK_SINGLE_WAIT) and +200 (..._NOWAIT) take
 *   the block's single lock: a block holds at most one, and a new one moves
 *   it. +300 and +400 (BOP_LOCK_MULTIPLE_*) add a lock to the block's
 *   several. One block never mixes the two kinds: BSTATUS_LOCK_TYPE, nothing
 *   read. A record locked through another block or another process: a
 *   no-wait read gives BSTATUS_RECORD_IN_USE and reads nothing (buffers and
 *   position as they were); a waiting read tries again until the lock is
 *   free, at most five seconds (KORVO_RECMGR_LOCK_WAIT_MS milliseconds when
 *   set), then BSTATUS_RECORD_IN_USE. Other blocks and threads go on while
 *   a read waits. A file another process holds in an exclusive transaction
 *   gives a locking read BSTATUS_FILE_IN_USE the same way (waiting or not);
 *   one open exclusively elsewhere cannot be opened at all. Plain reads
 *   never wait and never lock: they read locked records. Update and Delete
 *   of a record another block or process has locked give
 *   BSTATUS_RECORD_IN_USE and change nothing. Locks go with Unlock, with
 *   Update or Delete of the record (its single lock; Delete also its
 *   multiple lock), with Close of the block, Reset and Stop, with End and
 *   Abort (the locks taken inside the transaction), and with the process:
 *   the kernel drops them when it dies, however it dies. Inside a
 *   concurrent transaction every record it inserted, changed or deleted is
 *   held by the block that did it until End or Abort (or its Close): other
 *   blocks' and processes' Update, Delete and locking reads give
 *   BSTATUS_RECORD_IN_USE. Deadlock: a waiting read never waits for more
 *   than the wait above, so two processes (or blocks) waiting on each
 *   other's locks both give up with BSTATUS_RECORD_IN_USE when their wait
 *   is up, and neither is stuck; this record manager does not detect the
 *   cycle, so BSTATUS_DEADLOCK is not given. A record read with a lock is
 *   the record as it stands once locked: a change committed between the
 *   read and the lock makes the read look again. BSTATUS_LOCK_ERROR when
 *   the file's place keeps no locks (a place this process cannot write
 *   that has no lock file).
 * - Every keyed read (BOP_GET_EQUAL..BOP_GET_LAST, BOP_GET_DIRECT) needs a key
 *   number of the file (BSTATUS_INVALID_KEY), a key buffer of at least that
 *   key's length (BSTATUS_KEY_BUFFER) and, unless key-only, *dataLength of at
 *   least the record length (BSTATUS_DATA_BUFFER); a failed check writes
 *   nothing. Success copies the record, sets *dataLength to the record
 *   length and writes the key value (the key's own length, no more) into the
 *   key buffer. Equal values of a key with duplicates come in insertion
 *   order, in both directions.
 * - A file that is not one of ours gives BSTATUS_NOT_OUR_FILE on Open; a
 *   damaged one gives BSTATUS_IO_ERROR on whatever operation meets the damage.
 * - File names come from the key buffer up to the first zero byte (at most
 *   keyLength bytes), trailing blanks dropped; a relative name is resolved
 *   against the directory of the last Set Directory (the working directory
 *   before any).
 * - A file may live in a PostgreSQL database: its name is the database's
 *   URI (libpq's syntax) with the file's name added to the path, before any
 *   options (postgresql://host/database/NAME?sslmode=require), or a name in
 *   a directory that $XDG_CONFIG_HOME/korvo/locations.conf maps to such a
 *   URI. A name that carries a password gives BSTATUS_INVALID_NAME. Every
 *   operation on such a file may also give BSTATUS_SERVER_ERROR (the server
 *   refused), BSTATUS_SESSION_LOST (the connection was lost, and the block's
 *   position or transaction with it: every later read or write through the
 *   block gives it until Close; the next Open connects again; a write or
 *   End that gives it did not commit, see End Transaction) and, on Open
 *   and Create, and on a write or End whose outcome could not be asked,
 *   BSTATUS_COMMUNICATIONS (the server cannot be reached).
 *
 * Environment variables:
 * - KORVO_RECMGR_TRACE=FILE appends one line per call to FILE (made with
 *   mode 0600 when missing); "-" writes to standard error. Each line is
 *   one write, so threads and processes sharing the file get whole lines:
 *     2026-12-18T09:14:03.512207Z pid=4711 tid=4711 op=105 "Get Equal+100"
 *     keynum=0 len=120/120 key=0641424330303120 status=0 "Success" us=14.2
 *   (one line): the time (UTC), process and thread (for a call of
 *   BTRCALLID for a client identity also client= and its bytes in hex), the
 *   operation code as
 *   called with its name and bias, the key number, *dataLength before and
 *   after, the key value in hex (the key's own length, cut at 32 bytes
 *   with "...": the value Get Equal, Greater or Less sought, or the one a
 *   call that succeeded wrote), the status with its text and the time the
 *   call took in microseconds. Open, Create, Set Directory and Get Directory
 *   show the name (name="..."), a server's without its user part and
 *   options. Owners' names never appear: Open shows nothing of its data
 *   buffer, Set Owner and Clear Owner nothing of either, none of them the
 *   data length ("len=-"); a key buffer shows only what the call sought
 *   or wrote of the key, never what an earlier call left. Read at the
 *   first call; a file that cannot be opened is said once on standard
 *   error and the calls go on untraced. Unset, it costs nothing a program
 *   can measure.
 * - KORVO_RECMGR_TRACE_DATA=1 adds data=, the first 64 bytes in hex of
 *   the records a call was given (Insert, Update, Insert Extended) or read
 *   back, never of an owner's name.
 * - KORVO_RECMGR_LOCK_WAIT_MS: how long a waiting locking read waits
 *   (5000 ms by default).
 * - KORVO_RECMGR_BUSY_MS: how long a write waits for another process's,
 *   or another client identity's, hold of the file (5000 ms by default).
 * - KORVO_RECMGR_CACHE_MB, KORVO_RECMGR_READ_CACHE_MB: the page cache and
 *   the kept reads of a file on disk, in MiB, read at each open
 *   (docs/design.md, The page cache).
 */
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

#define KORVO_POS_BLOCK_SIZE 128 /* bytes of a position block */
#define KORVO_MAX_KEYS 24        /* keys of one file */
#define KORVO_MAX_KEY_LENGTH 255 /* bytes of one key value, all segments */
#define KORVO_MAX_RECORD_LENGTH 64000 /* bytes of a variable-length record, fixed part included */
#define KORVO_CLIENT_ID_SIZE 16  /* bytes of a client identity (BTRCALLID) */
#define KORVO_MAX_CLIENTS 64     /* client identities one process holds besides its own */

/* Operation codes. "Current" is the block's current record; "key path" the
 * key number it was reached by. Statuses named are those an operation gives
 * beyond the general ones above (BSTATUS_NO_OPEN on a block that is not open,
 * BSTATUS_IO_ERROR and BSTATUS_DISK_FULL when the storage fails, and
 * BSTATUS_FILE_IN_USE when another process keeps writing past the wait). */
enum {
  /* Open. Key buffer: the file name. Key number: the open mode (BOPEN_*).
   * Data buffer: for a file with an owner (BOP_SET_OWNER), the owner's name
   * in its first *dataLength bytes (up to a zero byte, at most 8 bytes);
   * not used otherwise. A missing or wrong name (or one longer than 8
   * bytes) gives BSTATUS_INVALID_OWNER, or in access mode 1 opens the file
   * read-only (writes give BSTATUS_ACCESS_DENIED). A block that is still
   * open is closed first.
   * BSTATUS_POSITION_BLOCK without a block, BSTATUS_INVALID_NAME for an
   * empty name, BSTATUS_FILE_NOT_FOUND, BSTATUS_NOT_OUR_FILE,
   * BSTATUS_MODE_ERROR for an unknown mode, BSTATUS_FILE_IN_USE against an
   * exclusive open (or, for BOPEN_EXCLUSIVE, against any other open). */
  BOP_OPEN = 0,
  /* Close. Frees the block; buffers not used. */
  BOP_CLOSE = 1,
  /* Insert. Data buffer: the new record, *dataLength exactly the record
   * length (BSTATUS_DATA_BUFFER). Key number: the key path the new record
   * becomes current on (BSTATUS_INVALID_KEY); its key value is written into
   * the key buffer (BSTATUS_KEY_BUFFER when shorter than that key). An
   * autoincrement key holding 0 gets the next value, written back into the
   * data buffer. BSTATUS_DUPLICATE_KEY on a unique key's value that exists:
   * nothing stored. BSTATUS_ACCESS_DENIED on a read-only open. Durable when
   * the call returns. */
  BOP_INSERT = 2,
  /* Update. Replaces the current record (BSTATUS_INVALID_POSITION without
   * one) with the data buffer, *dataLength exactly the record length; the
   * record keeps its position. BSTATUS_MODIFIABLE when a key without
   * BKEY_MODIFIABLE changes, BSTATUS_DUPLICATE_KEY, BSTATUS_CONFLICT when
   * the record was changed or deleted elsewhere since this block read it,
   * BSTATUS_ACCESS_DENIED. The key value of the key number is written back
   * when the key buffer can take it. Durable when the call returns. */
  BOP_UPDATE = 3,
  /* Delete. Removes the current record (BSTATUS_INVALID_POSITION without
   * one); Get Next and Get Previous then move on from where it stood.
   * BSTATUS_CONFLICT, BSTATUS_ACCESS_DENIED. Buffers not used. */
  BOP_DELETE = 4,
  /* Get Equal. Key buffer: the key value sought. BSTATUS_KEY_NOT_FOUND. */
  BOP_GET_EQUAL = 5,
  /* Get Next, Get Previous: along the key path from the current record.
   * BSTATUS_INVALID_POSITION without a position, BSTATUS_DIFFERENT_KEY for a
   * key number other than the path's, BSTATUS_END_OF_FILE past either end. */
  BOP_GET_NEXT = 6,
  BOP_GET_PREVIOUS = 7,
  /* Get Greater, Greater or Equal, Less, Less or Equal than the key buffer's
   * value: the first (greater) or last (less) qualifying record.
   * BSTATUS_END_OF_FILE when none qualifies. */
  BOP_GET_GREATER = 8,
  BOP_GET_GE = 9,
  BOP_GET_LESS = 10,
  BOP_GET_LE = 11,
  /* Get First, Get Last in key order. BSTATUS_END_OF_FILE on an empty file. */
  BOP_GET_FIRST = 12,
  BOP_GET_LAST = 13,
  /* Create. Key buffer: the path. Data buffer: the file specification
   * (BSPEC_*, BSEG_*), *dataLength at least its size (BSTATUS_DATA_BUFFER),
   * more allowed. Key number: BCREATE_*. Needs no block. Makes an empty
   * file whole or not at all: a failure leaves what was there before.
   * On disk it builds beside the target; what a builder killed meanwhile
   * left there goes with the next Create in that directory.
   * BSTATUS_FILE_EXISTS, BSTATUS_FILE_IN_USE when the file to replace is
   * open, BSTATUS_INVALID_NAME, BSTATUS_CREATE_IO, and for a bad file
   * specification BSTATUS_PAGE_SIZE, BSTATUS_NUMBER_OF_KEYS,
   * BSTATUS_KEY_POSITION, BSTATUS_RECORD_LENGTH, BSTATUS_KEY_LENGTH,
   * BSTATUS_INCONSISTENT_FLAGS, BSTATUS_KEY_TYPE, BSTATUS_COLLATION.
   * A key count of 0 makes a file without keys: its records are reached in
   * physical order (the Step operations and their extended forms, Get
   * Position, Get Direct and Get By Percentage and Find Percentage with any
   * key number, read in physical order) and changed after those; Insert
   * and Insert Extended take any key number; every keyed read and Get
   * Next/Previous Extended give BSTATUS_INVALID_KEY. Create Index adds
   * keys to it, from key number 0. The keys come in the order of their
   * numbers: a key whose segments carry BKEY_MANUAL_NUMBER takes the number
   * in their BSEG_MANUAL_KEY (gaps allowed), any other the number after the
   * key before it (0 for the first); BSTATUS_INVALID_KEY when a number is
   * not above the one before it or not below KORVO_MAX_KEYS. */
  BOP_CREATE = 14,
  /* Stat. Data buffer receives the file specification with the record count
   * at BSPEC_RECORD_COUNT and each key's number of distinct values at
   * BSEG_DISTINCT of its segments, then the alternate collating sequence
   * while a key uses it (BCOLLATION_*); *dataLength is set to its size
   * (BSTATUS_DATA_BUFFER when shorter). Key buffer left as it is. */
  BOP_STAT = 15,
  /* Extend. Files grow to the file system's limit: there is nothing to
   * extend, so this is no operation of this record manager. Always
   * BSTATUS_INVALID_OPERATION, with or without an open block, and nothing
   * changes: a program that asks to extend learns that it was not done,
   * which success would hide. */
  BOP_EXTEND = 16,
  /* Set Directory. Key buffer: a directory, zero-terminated; relative to the
   * current one. BSTATUS_DIRECTORY when it is no directory. A database
   * server's location URI is taken as it is (checked, not reached; kept
   * without a trailing '/'), and relative names then join its path;
   * BSTATUS_DIRECTORY for one that carries a password. */
  BOP_SET_DIRECTORY = 17,
  /* Get Directory. Key buffer receives the current directory,
   * zero-terminated (BSTATUS_KEY_BUFFER when it does not fit). */
  BOP_GET_DIRECTORY = 18,
  /* Transactions. Begin Transaction starts the process's transaction (or
   * through BTRCALLID the client identity's, which then takes the place of
   * "the process" below; other identities are other processes to it):
   * exclusive, or concurrent with BOP_BEGIN_TRANSACTION + BOP_CONCURRENT
   * (1019); BSTATUS_BEGIN_TRANSACTION while one is open. No block or buffer
   * is used. From then every Insert, Update and Delete the process makes,
   * through any block on any file, joins it; the process's own reads see
   * its changes on every key path, no other process sees any of them
   * before End. An exclusive transaction holds each file from the first
   * read or change of it, a concurrent one from the first change: other
   * processes' writes to a held file wait the busy time, then
   * BSTATUS_FILE_IN_USE; their reads go on and see the file as it was
   * (locking reads of a file an exclusive transaction holds give
   * BSTATUS_FILE_IN_USE; see Record locks for what a concurrent one holds).
   * (On files on disk a concurrent transaction holds a file's writes, not
   * only the records it changed. On a server it holds only those records:
   * other processes go on changing, locking and reading every other record
   * of the file meanwhile; an exclusive one holds the whole file there
   * too.) Create inside a transaction gives
   * BSTATUS_TRANSACTION_OPERATION. One transaction holds at most 32 files
   * (the next file's change gives BSTATUS_TRANSACTION_FILES) and 100000
   * changes (then BSTATUS_TRANSACTION_FULL); the refused call changes
   * nothing and the transaction goes on.
   * End Transaction makes every change durable and visible, or, when it
   * fails (a status of the storage), none: the transaction is over either
   * way. Over several files it commits all or none of them, also when the
   * process dies inside it: the next Open of a file finishes the commit or
   * takes it back, and so does the next read or change of it by a process
   * that had it open. While another process's End over several files is
   * under way, reads and changes of its files wait for it, up to the busy
   * time, then give BSTATUS_FILE_IN_USE and read nothing; so does a read
   * of a file left by a process that died inside End, where this process
   * may not write the file to take the commit back. BSTATUS_TRANSACTION when the storage had already lost
   * the transaction (an earlier failure rolled it back); BSTATUS_LOCK_ERROR
   * in the one case where the disk failed at the commit point itself: then
   * the next Open decides, all or none. Inside a transaction
   * BSTATUS_TRANSACTION also answers a change on a file whose transaction
   * the storage lost. Abort Transaction, Reset, Stop and the death of the process leave
   * none of them; blocks keep their positions where their record still
   * exists. End and Abort without a transaction: BSTATUS_END_ABORT.
   * On a server, when the connection is lost while End commits (the
   * COMMIT sent, no answer), End asks the server on a new connection
   * whether the transaction committed: BSTATUS_SUCCESS when it did, and
   * BSTATUS_SESSION_LOST only when it certainly did not, so that running
   * the transaction again after BSTATUS_SESSION_LOST never applies it
   * twice; BSTATUS_COMMUNICATIONS when the server could not be asked
   * within the busy time (it may have committed or not). An Insert,
   * Update or Delete outside a transaction answers the same way. */
  BOP_BEGIN_TRANSACTION = 19,
  BOP_END_TRANSACTION = 20,
  BOP_ABORT_TRANSACTION = 21,
  /* Get Position. Data buffer receives the current record's 4-byte
   * position, *dataLength set to 4 (BSTATUS_DATA_BUFFER when shorter).
   * BSTATUS_INVALID_POSITION without a current record. Moves nothing. */
  BOP_GET_POSITION = 22,
  /* Get Direct. Data buffer: the 4-byte position on the call, the record on
   * return (the keyed-read rules above). Makes the record current on the
   * path of the key number; Get Next/Previous go on from it.
   * BSTATUS_INVALID_DATA_ACCESS when no record stands there. */
  BOP_GET_DIRECT = 23,
  /* Step Next, Step First, Step Last, Step Previous: physical order (by
   * position), no key; key buffer untouched. *dataLength at least the
   * record length. Next/Previous: BSTATUS_INVALID_POSITION without a
   * position. BSTATUS_END_OF_FILE past either end. */
  BOP_STEP_NEXT = 24,
  /* Stop: as Reset, for the whole process: aborts the transaction of each
   * of its identities and closes every block, ending every client
   * identity (BTRCALLID); always BSTATUS_SUCCESS, null buffers allowed. */
  BOP_STOP = 25,
  /* Version. Data buffer receives 5 bytes: version (2), revision (2),
   * platform letter; *dataLength set to 5 (BSTATUS_DATA_BUFFER when
   * shorter). */
  BOP_VERSION = 26,
  /* Unlock. Key number BUNLOCK_SINGLE frees the block's single lock;
   * BUNLOCK_MULTIPLE the multiple lock on the record whose 4-byte position
   * (as Get Position gives it) is in the data buffer (*dataLength at least
   * 4, else BSTATUS_DATA_BUFFER); BUNLOCK_ALL_MULTIPLE every multiple lock
   * of the block. A lock the block does not hold: BSTATUS_SUCCESS, nothing
   * changes. Records a concurrent transaction holds stay held. Any other
   * key number: BSTATUS_LOCK_ERROR. Key buffer not used. */
  BOP_UNLOCK = 27,
  /* Reset. Aborts the transaction of the identity that calls (BTRCALL:
   * the process's own, BTRCALLID: the client identity) and closes every
   * block it opened; always BSTATUS_SUCCESS, null buffers allowed. */
  BOP_RESET = 28,
  /* Set Owner. Gives the file of the block an owner. Key buffer and data
   * buffer: the owner's name, the same in both, 1 to 8 bytes, ending at a
   * zero byte when shorter than its buffer (keyLength, *dataLength). Key
   * number: the access mode, BOWNER_*: 0 every open needs the name; 1 an
   * open without it reads only; 2 and 3 as 0, with the file encrypted at
   * rest with a key derived from the name. Mode 3 cannot let anybody read
   * without the name: the contents are encrypted with a key only the name
   * gives, and keeping another key for readers in the file would be no
   * encryption at all, so an open of a mode 3 file without the name gives
   * BSTATUS_INVALID_OWNER, as in mode 2. The name itself is never stored,
   * only a salted slow hash of it (Argon2id). Setting mode 2 or 3 rewrites
   * the file (whole or not at all, also across a crash), which takes about
   * as long as copying it; positions stay as they were. The block keeps its
   * position and goes on with the name given. BSTATUS_INVALID_OWNER for a
   * missing or malformed name, names that disagree or a mode other than 0
   * to 3; BSTATUS_OWNER_SET when the file has an owner; BSTATUS_FILE_IN_USE
   * when any other block, in this process or another, has the file open;
   * BSTATUS_ACCESS_DENIED through a read-only open or place;
   * BSTATUS_TRANSACTION_OPERATION inside a transaction. On a database
   * server modes 0 and 1 work as on disk (the hash kept in the server's
   * catalog); modes 2 and 3 give BSTATUS_INVALID_OPERATION and set nothing:
   * a server's tables cannot be encrypted at rest with their keys in order. */
  BOP_SET_OWNER = 29,
  /* Clear Owner. Removes the owner of the block's file, decrypting it in
   * modes 2 and 3 (a rewrite as Set Owner's). Buffers not used. The block
   * must have been opened with the owner's name (BSTATUS_INVALID_OWNER
   * otherwise); BSTATUS_SUCCESS with nothing done when the file has no
   * owner. BSTATUS_FILE_IN_USE, BSTATUS_ACCESS_DENIED and
   * BSTATUS_TRANSACTION_OPERATION as for Set Owner. */
  BOP_CLEAR_OWNER = 30,
  /* Create Index. Data buffer: one key's segment specifications (BSEG_*,
   * BSPEC_SEGMENT_SIZE bytes each, the last without BKEY_SEGMENTED),
   * *dataLength bytes of it read; key buffer and key number not used. The
   * key takes the lowest key number the file does not use (in a file whose
   * records are kept in key 0's order, never 0 again once key 0 was
   * dropped) and is built over every record there is, in one write
   * transaction: all or nothing, also when the process dies midway. Equal
   * values of a key with duplicates come in the order of the records'
   * positions. BSTATUS_DUPLICATE_KEY when the key is unique and two records
   * share a value; Create's statuses for a bad segment part
   * (BSTATUS_KEY_POSITION: the key must lie within the record length,
   * BSTATUS_KEY_LENGTH, BSTATUS_INCONSISTENT_FLAGS, BSTATUS_KEY_TYPE,
   * BSTATUS_COLLATION, BSTATUS_DATA_BUFFER when the buffer ends before the
   * last segment or the sequence it needs); records a null key leaves out
   * stay out of it (BKEY_NULL);
   * BSTATUS_NUMBER_OF_KEYS when the file has KORVO_MAX_KEYS keys;
   * BSTATUS_ACCESS_DENIED on a read-only open; BSTATUS_TRANSACTION_OPERATION
   * inside a transaction; BSTATUS_FILE_IN_USE while another process writes
   * past the wait. Other processes read the file meanwhile, and every
   * process that has it open works with the new key from its next call (on
   * a database server their reads of the file wait while the new key's
   * values are moved into place, at the end of the build).
   * Drop Index. Key number: the key to drop (BSTATUS_INVALID_KEY when the
   * file has no such key); the other keys keep their numbers.
   * BSTATUS_NUMBER_OF_KEYS for the file's last key; BSTATUS_ACCESS_DENIED,
   * BSTATUS_TRANSACTION_OPERATION, BSTATUS_FILE_IN_USE as Create Index. A
   * block whose key path was that key (or a key dropped and made again
   * under its number) gets BSTATUS_INVALID_POSITION on its next Get Next,
   * Get Previous or their extended forms. Stat lists the keys there are in
   * the order of their numbers and writes each key's number into
   * BSEG_MANUAL_KEY of its segments, with BKEY_MANUAL_NUMBER where the
   * numbers are not 0, 1, 2, ...: Create given Stat's answer makes the same
   * keys under the same numbers. Create Index takes no manual number
   * (BSTATUS_INCONSISTENT_FLAGS). */
  BOP_CREATE_INDEX = 31,
  BOP_DROP_INDEX = 32,
  BOP_STEP_FIRST = 33,
  BOP_STEP_LAST = 34,
  BOP_STEP_PREVIOUS = 35,
  /* The extended reads: many records in one call, filtered and projected.
   * Get Next Extended and Get Previous Extended go along the key path from
   * the current record (the rules of Get Next: BSTATUS_INVALID_KEY,
   * BSTATUS_KEY_BUFFER, BSTATUS_INVALID_POSITION, BSTATUS_DIFFERENT_KEY);
   * Step Next Extended and Step Previous Extended go in physical order
   * (BSTATUS_INVALID_POSITION without a position; key buffer untouched).
   *
   * On the call the data buffer holds a descriptor, numbers little-endian:
   *   header     total length of the descriptor (2, at most *dataLength),
   *              then "UC" (start after the current record) or "EG" (start
   *              at it; when it is gone, after where it stood);
   *   filter     the most records that may be rejected before the call
   *              gives up (2; 0 = no limit), the number of terms (2), then
   *              each term: field type (1, a BTYPE_* with that type's
   *              lengths), field length (2, not 0), field offset (2,
   *              0-based), comparison (1: BEXT_EQUAL .. BEXT_LESS_OR_EQUAL,
   *              plus BEXT_CASE_INSENSITIVE on the text types), connector
   *              to the next term (1: BEXT_LAST on the last term only,
   *              BEXT_AND or BEXT_OR on the others), the value (field
   *              length bytes). Terms are joined left to right, each join
   *              taking the result so far: a AND b OR c is (a AND b) OR c.
   *              Fields compare in their type's order, as keys do. No
   *              terms: every record qualifies;
   *   extractor  the number of records wanted (2, not 0), the number of
   *              fields (2, not 0), then each field: length (2, not 0) and
   *              offset (2).
   * The descriptor must end exactly at its total length. A descriptor that
   * is malformed in any way, or names a field not wholly inside the record,
   * gives BSTATUS_DESCRIPTOR: nothing is read outside the buffer, nothing
   * moves and nothing is written.
   *
   * On return the data buffer holds the number of records (2), then for
   * each: the length of its extracted bytes (2), its 4-byte position (as Get
   * Position gives it) and the extracted fields in order; *dataLength is
   * the bytes used. The block's position moves to the last record examined
   * (returned or rejected), so that a next call with "UC" goes on from
   * there; Get Next/Previous Extended write its key value into the key
   * buffer. Statuses, each returning what it has:
   *   BSTATUS_SUCCESS      the records wanted are there;
   *   BSTATUS_END_OF_FILE  the end of the file (key path) came first;
   *   BSTATUS_FILTER_LIMIT the rejection limit was reached;
   *   BSTATUS_BUFFER_FULL  the next qualifying record would not fit in
   *                        *dataLength: it is not examined, so a next call
   *                        with "UC" (and a larger buffer) starts with it. */
  BOP_GET_NEXT_EXTENDED = 36,
  BOP_GET_PREVIOUS_EXTENDED = 37,
  BOP_STEP_NEXT_EXTENDED = 38,
  BOP_STEP_PREVIOUS_EXTENDED = 39,
  /* Insert Extended. Data buffer: the number of records (2, not 0), then
   * for each its length (2) and its bytes, numbers little-endian; the
   * buffer must hold all it announces and room for the answer (2 + 4 a
   * record), else BSTATUS_DATA_BUFFER and nothing is written. The records
   * go in in order, each as by Insert (its length and autoincrement rules,
   * blank truncation), in one durable step: one commit, or inside the
   * process's transaction, where each record counts as one change against
   * its bound. The first record that fails stops the call with its status
   * (BSTATUS_DUPLICATE_KEY, BSTATUS_DATA_BUFFER for its length); the ones
   * before it stay inserted. A failure of the storage itself takes the
   * whole batch back. Either way the data buffer returns the number
   * inserted (2), then each one's 4-byte position; *dataLength says the
   * bytes used. Key number: the key path the block is left on, on the last
   * record inserted, whose key value is written into the key buffer
   * (BSTATUS_INVALID_KEY, BSTATUS_KEY_BUFFER before anything is written; a
   * file without keys takes any key number and leaves the block in
   * physical order). BSTATUS_ACCESS_DENIED on a read-only open. */
  BOP_INSERT_EXTENDED = 40,
  /* Get By Percentage. Data buffer: on the call a fraction in hundredths of
   * a percent in its first 2 bytes (0 to 10000: BSTATUS_INVALID_OPERATION
   * past it; *dataLength at least 2 and at least the record length, else
   * BSTATUS_DATA_BUFFER); on return the record. Key number 0 or more: the
   * record at that fraction of the key's order (0 the first record, 10000
   * the last, the nearest in between), read as by Get Equal (record, key
   * value, the block on that path; BSTATUS_INVALID_KEY, BSTATUS_KEY_BUFFER).
   * Key number -1: the same in physical order, read as by Get Direct, the
   * block then in physical order. BSTATUS_END_OF_FILE on an empty file.
   * The place is within one percent of the records of the true one (exact
   * at the ends and on files of under 500 records; exact on a server); see
   * docs/design.md for how, docs/performance.md for what it costs. */
  BOP_GET_BY_PERCENTAGE = 44,
  /* Find Percentage. Key number 0 or more: the fraction (hundredths of a
   * percent, as Get By Percentage takes it) of the current record's place
   * along that key's order, written into the data buffer's first 2 bytes,
   * *dataLength set to 2 (BSTATUS_DATA_BUFFER when shorter than 2);
   * BSTATUS_INVALID_POSITION without a current record, BSTATUS_DIFFERENT_KEY
   * when the block's key path is another. Key number -1: the fraction for
   * the record at the 4-byte position in the data buffer (*dataLength at
   * least 4), in physical order; BSTATUS_INVALID_DATA_ACCESS when no record
   * stands there. Within one percent, as Get By Percentage; the first
   * record gives 0 and the last 10000, no other. Moves nothing. */
  BOP_FIND_PERCENTAGE = 45,

  BOP_KEY_ONLY = 50,       /* added to BOP_GET_EQUAL..BOP_GET_LAST */
  BOP_LOCK_SINGLE_WAIT = 100,   /* lock biases, added to a read (Record locks above) */
  BOP_LOCK_SINGLE_NOWAIT = 200,
  BOP_LOCK_MULTIPLE_WAIT = 300,
  BOP_LOCK_MULTIPLE_NOWAIT = 400,
  BOP_LOCK_BIAS = 100,     /* the step between the lock biases */
  BOP_CONCURRENT = 1000    /* added to BOP_BEGIN_TRANSACTION */
};

/* Comparisons and connectors of an extended read's filter terms. */
enum {
  BEXT_EQUAL = 1,
  BEXT_GREATER = 2,
  BEXT_LESS = 3,
  BEXT_NOT_EQUAL = 4,
  BEXT_GREATER_OR_EQUAL = 5,
  BEXT_LESS_OR_EQUAL = 6,
  BEXT_CASE_INSENSITIVE = 32, /* added to a comparison of a text field */
  BEXT_LAST = 0,              /* connectors: the last term */
  BEXT_AND = 1,
  BEXT_OR = 2
};

/* Open modes, passed as the key number of Open. */
enum {
  BOPEN_NORMAL = 0,
  BOPEN_ACCELERATED = -1, /* as normal */
  BOPEN_READ_ONLY = -2,   /* writes give BSTATUS_ACCESS_DENIED */
  BOPEN_VERIFY = -3,      /* as normal */
  BOPEN_EXCLUSIVE = -4    /* other opens give BSTATUS_FILE_IN_USE */
};

/* Owner access modes, passed as the key number of Set Owner. */
enum {
  BOWNER_ALL_ACCESS = 0,          /* every open needs the name */
  BOWNER_READS_FREE = 1,          /* opens without it read only */
  BOWNER_ENCRYPTED = 2,           /* as 0, the file encrypted at rest */
  BOWNER_ENCRYPTED_READS = 3      /* as 2: no read without the name (see Set Owner) */
};

/* What Unlock frees, passed as its key number. */
enum {
  BUNLOCK_SINGLE = -1,       /* the single lock */
  BUNLOCK_MULTIPLE = -2,     /* the multiple lock at the position in the data buffer */
  BUNLOCK_ALL_MULTIPLE = -3  /* every multiple lock of the block */
};

/* Create modes, passed as the key number of Create. */
enum {
  BCREATE_REPLACE = 0,    /* replaces an existing file */
  BCREATE_NEW_ONLY = -1   /* BSTATUS_FILE_EXISTS when the file exists */
};

/* Status codes: zero is success; korvo_status_text() gives each a text. */
enum {
  BSTATUS_SUCCESS = 0,
  BSTATUS_INVALID_OPERATION = 1,   /* unknown or unsupported operation */
  BSTATUS_IO_ERROR = 2,            /* the file is damaged or the disk failed */
  BSTATUS_NO_OPEN = 3,             /* the position block is not open */
  BSTATUS_KEY_NOT_FOUND = 4,       /* Get Equal found nothing */
  BSTATUS_DUPLICATE_KEY = 5,       /* a unique key value exists already */
  BSTATUS_INVALID_KEY = 6,         /* the key number is not a key of the file */
  BSTATUS_DIFFERENT_KEY = 7,       /* Get Next/Previous on another key path */
  BSTATUS_INVALID_POSITION = 8,    /* no current record or position */
  BSTATUS_END_OF_FILE = 9,         /* past either end, or nothing qualifies */
  BSTATUS_MODIFIABLE = 10,         /* changed a key that is not modifiable */
  BSTATUS_INVALID_NAME = 11,       /* empty or unusable file name */
  BSTATUS_FILE_NOT_FOUND = 12,     /* the file does not exist */
  BSTATUS_DISK_FULL = 18,          /* no room left on the device */
  BSTATUS_KEY_BUFFER = 21,         /* key buffer missing or too short */
  BSTATUS_DATA_BUFFER = 22,        /* data buffer missing or wrong length */
  BSTATUS_POSITION_BLOCK = 23,     /* position block missing */
  BSTATUS_PAGE_SIZE = 24,          /* Create: page size not 512..4096 by 512 */
  BSTATUS_CREATE_IO = 25,          /* Create: the file could not be written */
  BSTATUS_NUMBER_OF_KEYS = 26,     /* Create: more than 24 keys; Create Index past 24, Drop Index of the last */
  BSTATUS_KEY_POSITION = 27,       /* Create: key outside the record */
  BSTATUS_RECORD_LENGTH = 28,      /* Create: record length zero */
  BSTATUS_KEY_LENGTH = 29,         /* Create: bad segment or key length */
  BSTATUS_NOT_OUR_FILE = 30,       /* not a record-manager file */
  BSTATUS_DIRECTORY = 35,          /* Set Directory: no such directory */
  BSTATUS_TRANSACTION = 36,        /* the transaction was lost (its storage failed) */
  BSTATUS_BEGIN_TRANSACTION = 37,  /* Begin while a transaction is active */
  BSTATUS_END_ABORT = 39,          /* End or Abort without a transaction */
  BSTATUS_TRANSACTION_FILES = 40,  /* a transaction holds too many files */
  BSTATUS_TRANSACTION_OPERATION = 41, /* not allowed inside a transaction */
  BSTATUS_INVALID_DATA_ACCESS = 43,/* Get Direct: no record there */
  BSTATUS_INCONSISTENT_FLAGS = 45, /* Create: unsupported or clashing flags */
  BSTATUS_ACCESS_DENIED = 46,      /* write through a read-only open or place */
  BSTATUS_COLLATION = 48,          /* Create: no valid alternate collating sequence (BCOLLATION_*) */
  BSTATUS_KEY_TYPE = 49,           /* Create: unsupported key type */
  BSTATUS_OWNER_SET = 50,          /* Set Owner: the file has an owner already */
  BSTATUS_INVALID_OWNER = 51,      /* owner name missing, wrong or malformed; Set Owner: bad mode */
  BSTATUS_VARIABLE_PAGE = 54,      /* a variable part is damaged */
  BSTATUS_INCOMPLETE_INDEX = 56,   /* a key added later is not whole */
  BSTATUS_FILE_EXISTS = 59,        /* Create -1 on an existing file */
  BSTATUS_BUFFER_FULL = 60,        /* extended read: the next record does not fit */
  BSTATUS_DESCRIPTOR = 62,         /* extended read: malformed descriptor */
  BSTATUS_FILTER_LIMIT = 64,       /* extended read: rejection limit reached */
  BSTATUS_DEADLOCK = 78,           /* two waits on each other's locks (not given: see Record locks) */
  BSTATUS_CONFLICT = 80,           /* record changed elsewhere since read */
  BSTATUS_LOCK_ERROR = 81,         /* a lock could not be taken or freed; Unlock: unknown key number */
  BSTATUS_RECORD_IN_USE = 84,      /* the record is locked by another block or process */
  BSTATUS_FILE_IN_USE = 85,        /* locked by another open or process */
  BSTATUS_HANDLE_FULL = 87,        /* BTRCALLID: the process holds KORVO_MAX_CLIENTS client identities */
  BSTATUS_MODE_ERROR = 88,         /* Open: unknown open mode */
  BSTATUS_SERVER_ERROR = 91,       /* the database server refused */
  BSTATUS_TRANSACTION_FULL = 92,   /* a transaction holds too many changes */
  BSTATUS_LOCK_TYPE = 93,          /* single and multiple locks mixed on one block */
  BSTATUS_SESSION_LOST = 95,       /* the connection to the server was lost */
  BSTATUS_COMMUNICATIONS = 96      /* the server cannot be reached */
};

/* The file specification (Create and Stat), little-endian. The file part
 * comes first, then one segment part per key segment, keys in order. */
enum {
  BSPEC_RECORD_LENGTH = 0,   /* 2 bytes */
  BSPEC_PAGE_SIZE = 2,       /* 2: a multiple of 512 from 512 to 4096 */
  BSPEC_KEY_COUNT = 4,       /* 2: 0 to KORVO_MAX_KEYS; 0 makes a file without keys (BOP_CREATE) */
  BSPEC_RECORD_COUNT = 6,    /* 4: reserved on Create, the count on Stat */
  BSPEC_FILE_FLAGS = 10,     /* 2: BFILE_* */
  BSPEC_RESERVED = 12,       /* 2 */
  BSPEC_PREALLOCATION = 14,  /* 2: pages to preallocate, accepted and ignored */
  BSPEC_FILE_SIZE = 16,      /* bytes of the file part */

  /* One segment part, offsets from its start. In the same enumeration as
   * the file part's, so that sums of the two stay plain integers. */
  BSEG_POSITION = 0,         /* 2: 1-based position of the segment in the record */
  BSEG_LENGTH = 2,           /* 2 */
  BSEG_FLAGS = 4,            /* 2: BKEY_* */
  BSEG_DISTINCT = 6,         /* 4: reserved on Create, distinct values on Stat */
  BSEG_EXTENDED_TYPE = 10,   /* 1: BTYPE_*, read with BKEY_EXTENDED_TYPE */
  BSEG_NULL_VALUE = 11,      /* 1: the byte a null segment consists of (BKEY_NULL, BKEY_MANUAL_NULL) */
  BSEG_RESERVED = 12,        /* 2 */
  BSEG_MANUAL_KEY = 14,      /* 1: the key's number, read with BKEY_MANUAL_NUMBER; Stat: the key's number */
  BSEG_COLLATION = 15,       /* 1: with BKEY_ALT_COLLATION, the sequence: 0, the file's only one (else BSTATUS_COLLATION) */
  BSPEC_SEGMENT_SIZE = 16    /* bytes of one segment part */
};

/* File flags (BSPEC_FILE_FLAGS). Every other bit (0x0004, 0x0010, 0x0020,
 * 0x0100 to 0x8000) gives BSTATUS_INCONSISTENT_FLAGS on Create. Stat hands
 * back the flags Create was given. */
enum {
  /* Variable-length records: each record is the fixed part of the record
   * length, which holds every key (BSTATUS_KEY_POSITION otherwise), and a
   * variable part, KORVO_MAX_RECORD_LENGTH bytes in all at most (a longer
   * record length gives BSTATUS_RECORD_LENGTH on Create). Insert and Update
   * write *dataLength bytes: shorter than the record length or longer than
   * KORVO_MAX_RECORD_LENGTH gives BSTATUS_DATA_BUFFER, nothing written.
   * Every read that returns a record (the keyed reads, Get Direct, the Step
   * operations) sets *dataLength to the record's length; a data buffer too
   * short for the whole record gets what fits, *dataLength that much, and
   * BSTATUS_DATA_BUFFER, the block then standing on the record. The
   * extended reads may name fields anywhere in KORVO_MAX_RECORD_LENGTH; a
   * field past the end of a record they meet gives BSTATUS_DESCRIPTOR.
   * Stat reports the flag. */
  BFILE_VARIABLE_LENGTH = 0x0001,
  /* Blank truncation, with BFILE_VARIABLE_LENGTH only (alone it gives
   * BSTATUS_INCONSISTENT_FLAGS): the trailing blanks (0x20) of a record's
   * variable part are not stored; a read returns the record without them,
   * *dataLength saying so. The fixed part is kept whole. */
  BFILE_BLANK_TRUNCATION = 0x0002,
  /* Data compression: the storage keeps each record compressed (zlib),
   * which nothing but the file's size shows. */
  BFILE_COMPRESSED = 0x0008,
  /* Free-space thresholds: accepted, with no effect (the storages reuse
   * free space by themselves). */
  BFILE_FREE_SPACE_10 = 0x0040,
  BFILE_FREE_SPACE_20 = 0x0080
};

/* Key flags (BSEG_FLAGS). The flags of the whole key (duplicates,
 * modifiable) must be the same on each of its segments. */
enum {
  BKEY_DUPLICATES = 0x0001,     /* equal values allowed, kept in insertion order */
  BKEY_MODIFIABLE = 0x0002,     /* Update may change the value */
  BKEY_BINARY = 0x0004,         /* without an extended type: unsigned binary */
  /* Null keys: a record whose every segment of the key consists of its
   * BSEG_NULL_VALUE byte alone is left out of the key. Reads on the key
   * never find it and walks along it pass it by; Step, Get Direct, the
   * other keys and Stat's record count still see it. An Update that gives
   * it a value puts it in, one that makes it null takes it out. A unique
   * key holds any number of records left out; Stat's distinct values count
   * only the records in the key. A block standing on a record left out of
   * its key path (Get Direct, Insert) has no place on it: Get Next and Get
   * Previous give BSTATUS_INVALID_POSITION; one whose record an Update took
   * out goes on from where it stood. The flag must be on every segment of
   * the key (BSTATUS_INCONSISTENT_FLAGS otherwise). */
  BKEY_NULL = 0x0008,
  BKEY_SEGMENTED = 0x0010,      /* another segment of the same key follows */
  /* The segment compares by the weights of the file's alternate collating
   * sequence (BCOLLATION_*), equal weights by the bytes. Text types only
   * (BTYPE_STRING, _LSTRING, _ZSTRING, _WSTRING, _WZSTRING; others give
   * BSTATUS_KEY_TYPE), never with BKEY_CASE_INSENSITIVE
   * (BSTATUS_INCONSISTENT_FLAGS). A UTF-16 unit below 256 takes the weight
   * of its value; the others sort after them, by their value. */
  BKEY_ALT_COLLATION = 0x0020,
  BKEY_DESCENDING = 0x0040,     /* the segment sorts from high to low */
  BKEY_MANUAL_NUMBER = 0x0080,  /* Create: BSEG_MANUAL_KEY holds the key's number (on each of its segments) */
  BKEY_EXTENDED_TYPE = 0x0100,  /* BSEG_EXTENDED_TYPE holds the type */
  /* As BKEY_NULL, for a record with any one segment null. Both on one
   * key give BSTATUS_INCONSISTENT_FLAGS. */
  BKEY_MANUAL_NULL = 0x0200,
  BKEY_CASE_INSENSITIVE = 0x0400 /* text types: Windows-1252 letters fold */
};

/* The alternate collating sequence. Create's file specification carries
 * it after the last key segment, BCOLLATION_SIZE bytes, read only when a
 * segment has BKEY_ALT_COLLATION (*dataLength must then cover it,
 * BSTATUS_DATA_BUFFER otherwise); a file has at most one. Create Index
 * takes it after its segments when the file has none yet, and refuses
 * another one there (BSTATUS_COLLATION). Stat returns it after the key
 * segments while a key uses it. */
enum {
  BCOLLATION_SIGNATURE = 0xAC, /* its first byte; any other gives BSTATUS_COLLATION */
  BCOLLATION_NAME = 1,         /* 8: its name */
  BCOLLATION_WEIGHTS = 9,      /* 256: the weight of each byte value */
  BCOLLATION_SIZE = 265
};

/* Key types (BSEG_EXTENDED_TYPE). Others give BSTATUS_KEY_TYPE, a length
 * the type does not allow BSTATUS_KEY_LENGTH. Each sorts by the value it
 * holds; bytes that hold no value of the type (a month 13, a digit 0xC in
 * a decimal) sort after every value, by their bytes (docs/format.md). */
enum {
  BTYPE_STRING = 0,          /* bytes, fixed length */
  BTYPE_INTEGER = 1,         /* signed little-endian: 1, 2, 4 or 8 bytes */
  BTYPE_FLOAT = 2,           /* IEEE 754 little-endian, 4 or 8: total order */
  BTYPE_DATE = 3,            /* day, month, year (2): 4 bytes, all zero no date */
  BTYPE_TIME = 4,            /* hundredths, seconds, minutes, hours: 4 bytes */
  BTYPE_DECIMAL = 5,         /* packed decimal, sign in the last half byte: 1-32 */
  BTYPE_MONEY = 6,           /* as decimal */
  BTYPE_LOGICAL = 7,         /* unsigned little-endian, 1 or 2 */
  BTYPE_NUMERIC = 8,         /* ASCII digits, sign over the last: 1-32 */
  BTYPE_BFLOAT = 9,          /* the older binary floating format, 4 or 8 */
  BTYPE_LSTRING = 10,        /* first byte is the length */
  BTYPE_ZSTRING = 11,        /* ends at a zero byte */
  BTYPE_UNSIGNED = 14,       /* unsigned little-endian: 1 byte or an even length */
  BTYPE_AUTOINCREMENT = 15,  /* signed, 2, 4 or 8 bytes, a unique key of its own */
  BTYPE_NUMERIC_STS = 17,    /* ASCII digits then '+' or '-': 2-32 */
  BTYPE_CURRENCY = 19,       /* signed 64-bit little-endian, value x 10,000 */
  BTYPE_TIMESTAMP = 20,      /* unsigned 64-bit, 100 ns units since 0001-01-01 UTC */
  BTYPE_WSTRING = 25,        /* UTF-16LE padded with U+0020: 2-254, even */
  BTYPE_WZSTRING = 26,       /* UTF-16LE ended by a zero unit: 2-254, even */
  BTYPE_GUID = 27            /* 16 bytes, in storage order */
};

/* Performs one operation. Returns BSTATUS_SUCCESS (0) or another status
 * above; see each operation for what it reads and writes. */
KORVO_RECMGR_EXPORT int16_t BTRCALL(uint16_t operation, void *posBlock,
                                    void *dataBuffer, uint32_t *dataLength,
                                    void *keyBuffer, uint8_t keyLength,
                                    int8_t keyNumber);

/* BTRCALL for a client identity: the same operations with the same
 * arguments, then `clientId`, KORVO_CLIENT_ID_SIZE bytes that name the
 * client (null, or all zero bytes, names the process's own identity, which
 * BTRCALL calls for). A program that serves several users from one process,
 * or runs one user a thread, gives each its own identity, and they behave
 * as so many processes would:
 * - A position block belongs to the identity it was opened under: a call
 *   of another identity on it gives BSTATUS_NO_OPEN (an Open on it closes
 *   it first, as always).
 * - Begin, End and Abort Transaction (and the concurrent form) are the
 *   identity's own: its transaction holds the changes of its blocks alone,
 *   and no other identity sees them before End; another identity's
 *   transaction may be open at the same time.
 * - Record locks, exclusive opens and transactions keep the other
 *   identities out exactly as another process's do, with the same statuses
 *   and waits: a record one identity has locked gives another
 *   BSTATUS_RECORD_IN_USE; another's write to a file an identity's
 *   transaction holds waits the busy time (KORVO_RECMGR_BUSY_MS), then
 *   gives BSTATUS_FILE_IN_USE; a locking read of a file held by another
 *   identity's exclusive transaction gives BSTATUS_FILE_IN_USE. While one
 *   identity waits, the other identities' calls from other threads go on.
 * - Reset (BOP_RESET) aborts the identity's transaction, closes its blocks
 *   and ends the identity; the other identities' blocks stay open. Stop
 *   (BOP_STOP), through either entry point, ends every identity and the
 *   process's own work.
 * Calls of several identities from several threads at once are safe. An
 * identity comes into being with its first call and ends with Reset of it
 * or Stop (one whose first call leaves it holding nothing, no block and no
 * transaction, takes no place). Each holds what a process would: on disk a
 * connection of its own to each file it opens, on a server a session of its
 * own on each database. A process holds at most KORVO_MAX_CLIENTS
 * identities besides its own; a call of one more gives BSTATUS_HANDLE_FULL
 * and changes nothing (Reset of it gives BSTATUS_SUCCESS, Stop works). A
 * server's own bound of sessions (max_connections) may come first: then
 * its Open gives BSTATUS_SERVER_ERROR. Set Directory is the process's, for
 * every identity. */
KORVO_RECMGR_EXPORT int16_t BTRCALLID(uint16_t operation, void *posBlock,
                                      void *dataBuffer, uint32_t *dataLength,
                                      void *keyBuffer, uint8_t keyLength,
                                      int8_t keyNumber, const uint8_t *clientId);

/* A short English text for any status, for programs and tools ("File Not
 * Found"); "Unknown status" for a code that is none of ours. The text is
 * static: never freed, safe from any thread. */
KORVO_RECMGR_EXPORT const char *korvo_status_text(int status);

#ifdef __cplusplus
}
#endif

#endif /* KORVO_BTRCALL_H */
