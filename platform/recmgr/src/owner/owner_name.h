// The owner of a file (Set Owner): its name, never kept in the clear, and
// what is kept instead. A file with an owner keeps a record of it: the
// access mode, a random salt, the slow hash's costs and a verifier. The
// name and the salt give, through Argon2id (libsodium's crypto_pwhash), a
// master secret; two keys are derived from it: one makes the verifier (a
// keyed hash of the rest of the record, so that the mode and the costs
// cannot be changed unseen), the other encrypts the file in modes 2 and 3.
// Neither the master nor the data key is ever stored. Shared by every
// storage; thread-safe.
#ifndef KORVO_RECMGR_OWNER_OWNER_NAME_H
#define KORVO_RECMGR_OWNER_OWNER_NAME_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo::recmgr::owner {

inline constexpr int kNone = -1;             // a file without an owner
inline constexpr int kMostMode = 3;          // access modes 0 to 3
inline constexpr std::size_t kMostName = 8;  // bytes of a name
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kRecordBytes = 72;

using Key = std::array<uint8_t, kKeyBytes>;

// Modes 2 and 3 encrypt the file; mode 1 lets a block without the name
// read. Mode 3 does not: its contents are encrypted with a key only the
// name gives, so nothing can be read without it (see docs/format.md).
inline bool Encrypts(int mode) { return mode == 2 || mode == 3; }
inline bool ReadsWithoutName(int mode) { return mode == 1; }

// What a buffer holds as a name: nothing (no bytes, or a zero first), a
// name of 1 to 8 bytes (ending at the first zero, or at the buffer's end
// when it is no longer than 8), or something longer.
enum class Given { None, Name, Bad };
Given NameFromBuffer(const void *p, std::size_t size, std::string *name);

struct Record {
  int mode = kNone;
  uint64_t ops = 0;  // crypto_pwhash's opslimit and memlimit
  uint64_t mem = 0;
  std::array<uint8_t, 16> salt{};
  std::array<uint8_t, 32> verifier{};
};

// kRecordBytes bytes: "KOWN", version 1, the mode, two reserved bytes, the
// costs (8 bytes each, little-endian), the salt and the verifier.
std::string Encode(const Record &r);
// False when `bytes` is not such a record, or its mode or costs are out of
// range (a damaged or tampered record must not make an open spend
// unbounded time or memory).
bool Decode(const std::string &bytes, Record *r);

// A new record for `name` in `mode` with a fresh salt, and the data key
// (when not null). The costs are Argon2id's interactive ones, or its least
// when KORVO_RECMGR_OWNER_COST is "min" (for tests). False when the hash
// could not be computed (out of memory).
bool MakeRecord(const std::string &name, int mode, Record *out, Key *key);

// True when `name` is the owner's; then *key (when not null) is the data
// key. A slow hash each time: callers keep a Tag of names accepted.
bool Verify(const Record &r, const std::string &name, Key *key);

// A name's keyed hash under a random key of this process, kept in memory
// only: a block opening a file whose name an earlier block gave is checked
// without the slow hash again.
using Tag = std::array<uint8_t, 32>;
Tag TagOf(const std::string &name);
bool SameTag(const Tag &a, const Tag &b);

// Overwrites a secret in memory.
void Wipe(void *p, std::size_t n);

}  // namespace korvo::recmgr::owner

#endif  // KORVO_RECMGR_OWNER_OWNER_NAME_H
