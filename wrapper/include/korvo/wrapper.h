// The record-manager wrapper: one record describes a file, one routine
// performs any operation on it.
//
// A caller fills a Korvo_rec once (file name, directory, record length,
// highest key number, its data buffer and one key buffer per key it uses)
// and then calls BtrOperation(record, operation, key number) for every
// operation. The outcome is always Korvo_rec::Status; nothing is thrown and
// nothing is reported unless the caller hands the status to BtrErrorReport.
//
// Thread safety: none of its own. A Korvo_rec is used from one thread at a
// time; different records may be used from different threads (the record
// manager serialises its calls).
#ifndef KORVO_WRAPPER_H
#define KORVO_WRAPPER_H

#include <korvo/btrcall.h>

#include <cstdint>
#include <string>

// Key-buffer table indexed by key number, -2 through 23: KeyBuf[k] is the key
// buffer used for key number k. Slots the caller does not use stay null. The
// buffers are owned by the caller and must hold the whole key value of their
// key; the record manager is told they hold 255 bytes.
struct Korvo_KeyBufTable {
  static constexpr int32_t First = -2;
  static constexpr int32_t Last = 23;
  static constexpr int32_t Count = Last - First + 1;

  void *Slot[Count] = {};

  static constexpr bool InRange(int32_t k) { return k >= First && k <= Last; }
  // Precondition: InRange(k).
  void *&operator[](int32_t k) { return Slot[k - First]; }
  void *operator[](int32_t k) const { return Slot[k - First]; }
};

// The file record. A value-initialised record (Korvo_rec{} or a global) is
// all zero: empty texts, null buffers, CurKey 0.
struct Korvo_rec {
  uint8_t PosBlock[KORVO_POS_BLOCK_SIZE] = {};  // the record manager's from Open on
  void *DataBuf = nullptr;     // caller's record buffer, at least RecLen bytes
  Korvo_KeyBufTable KeyBuf;    // caller's key buffers by key number
  std::string FileName;        // key buffer of Open and Set Owner
  std::string FilePath;        // key buffer of the file-level operations
  int32_t RecLen = 0;          // low 16 bits: data length of record operations
  int32_t MaxKey = 0;          // highest key number a read may name
  int32_t CurKey = 0;          // key number of the current key path
  int32_t Status = 0;          // status of the last operation
  uint8_t SpecBuf[512] = {};   // data buffer of the file-level operations
};

// Performs operation Op with key number Key on the file F describes and
// leaves the status in F.Status. Routing, by the remainder of Op modulo 100
// (truncating, so negative codes other than whole hundreds fall in the
// default group):
//   Open group (BOP_OPEN, BOP_SET_OWNER): data buffer DataBuf, key buffer the
//     characters of FileName, key number Key.
//   File-level group (BOP_CREATE through BOP_GET_DIRECTORY, and
//     BOP_CREATE_INDEX): data buffer SpecBuf with length 512, key buffer the
//     characters of FilePath, key number 0.
//   Read group (BOP_GET_EQUAL through BOP_GET_LAST, and BOP_GET_DIRECT):
//     Key > MaxKey gives BSTATUS_INVALID_OPERATION with no call. A Key other
//     than CurKey first switches the key path (BOP_GET_FIRST and
//     BOP_GET_POSITION on the old key, BOP_GET_DIRECT on the new one into a
//     scratch key buffer); CurKey becomes Key when BOP_GET_DIRECT gives
//     BSTATUS_SUCCESS or BSTATUS_INVALID_POSITION. Then the read itself with
//     KeyBuf[Key].
//   Default group (everything else): DataBuf, KeyBuf[Key], Key.
// The full Op, bias included, reaches the record manager; the key number is
// passed as its low byte, the key-buffer length is always 255, and the
// record manager's 16-bit status is sign-extended.
//
// Key numbers outside -2..23 never index outside KeyBuf: a read with such a
// key that passed the MaxKey test (below -2, or above 23 when MaxKey is set
// that high) gives BSTATUS_INVALID_KEY with no call; the default group passes
// a null key buffer; a key switch away from a CurKey outside the table uses
// the scratch buffer for the old path.
//
// FileName and FilePath are handed over as private buffers of at least 255
// bytes holding their characters, zero-padded (all zero for an empty text);
// what the record manager leaves there is taken back up to the first zero
// byte, so a text longer than 255 characters keeps its tail. Nothing is ever
// written outside the texts' own storage.
void BtrOperation(Korvo_rec &F, int32_t Op, int32_t Key);

// Shows the error message for status Code on file F (see BtrErrorMessage)
// in a modal error dialog and returns when it is closed. Reads only
// F.FileName. Without an installed presenter (a program with no windows) the
// message goes to standard error.
void BtrErrorReport(const Korvo_rec &F, int32_t Code);

// The message BtrErrorReport shows: "BTRIEVE ERROR ", line feed, carriage
// return, the code in decimal cut to 5 characters, " - ", the status text,
// "  : FILE - " and F.FileName as stored. Pure.
std::string BtrErrorMessage(const Korvo_rec &F, int32_t Code);

// Shows a finished error message and returns when the user has closed it.
// Installed by a program with windows (korvo-example installs the
// platform's error dialog); null restores standard error.
using BtrErrorPresenter = void (*)(const std::string &message);
void SetBtrErrorPresenter(BtrErrorPresenter presenter);

#endif  // KORVO_WRAPPER_H
