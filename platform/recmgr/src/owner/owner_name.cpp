/*
 * Creates, serialises and checks the record that ties a file to its owner's name. MakeRecord and
 * Verify both go through Derive, which hashes the name slowly and splits the result into a
 * verifier and a data key; Verify recomputes the verifier and compares. Encode and the verifier
 * share SignedPart, so the stored bytes and the covered bytes cannot drift apart. Tags are a
 * separate, fast path that depends on a key held by the process.
 */
#include "owner/owner_name.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <mutex>


namespace korvo::recmgr::owner {
namespace {

constexpr char kMagic[4] = {'K', 'O', 'W', 'N'};
constexpr uint8_t kVersion = 1;
// 72 - 32 = 40 bytes: magic 4, version 1, mode 1, reserved 2, two costs of 8 each, salt 16.
constexpr std::size_t kSigned = kRecordBytes - 32;  // what the verifier covers
constexpr char kContext[crypto_kdf_CONTEXTBYTES] = {'k', 'o', 'r', 'v', 'o', 'o', 'w', 'n'};
constexpr uint64_t kVerifierKey = 1, kDataKey = 2;

bool Ready() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure; the
  // static keeps the first answer for the whole process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The record's bytes up to the verifier.
void SignedPart(const Record &r, uint8_t *out) {
  std::memcpy(out, kMagic, sizeof kMagic);
  out[4] = kVersion;
  out[5] = static_cast<uint8_t>(r.mode);
  out[6] = out[7] = 0;
  for (int i = 0; i < 8; ++i) {
    // The low byte goes first whatever the machine's byte order: 258 is written as 2, 1, then six
    // zeros. Decode shifts the bytes back the same way.
    out[8 + i] = static_cast<uint8_t>(r.ops >> (8 * i));
    out[16 + i] = static_cast<uint8_t>(r.mem >> (8 * i));
  }
  std::memcpy(out + 24, r.salt.data(), r.salt.size());
}

// The verifier and, when asked, the data key of `name` under the record's
// salt and costs.
bool Derive(const Record &r, const std::string &name, std::array<uint8_t, 32> *verifier, Key *key) {
  if (!Ready()) return false;
  uint8_t master[crypto_kdf_KEYBYTES];
  if (crypto_pwhash(master, sizeof master, name.data(), name.size(), r.salt.data(), r.ops,
                    static_cast<std::size_t>(r.mem), crypto_pwhash_ALG_ARGON2ID13) != 0)
    return false;
  uint8_t vkey[32];
  crypto_kdf_derive_from_key(vkey, sizeof vkey, kVerifierKey, kContext, master);
  // The differing subkey numbers make the two keys independent, so the stored verifier reveals
  // nothing usable about the data key.
  if (key != nullptr) crypto_kdf_derive_from_key(key->data(), key->size(), kDataKey, kContext, master);
  uint8_t part[kSigned];
  SignedPart(r, part);
  // The mode, costs and salt are hashed under a key that needs the name, so altering any of them
  // makes Verify fail.
  crypto_generichash(verifier->data(), verifier->size(), part, sizeof part, vkey, sizeof vkey);
  sodium_memzero(master, sizeof master);
  sodium_memzero(vkey, sizeof vkey);
  return true;
}

bool CheapCost() {
  const char *env = std::getenv("KORVO_RECMGR_OWNER_COST");
  return env != nullptr && std::strcmp(env, "min") == 0;
}

}  // namespace

Given NameFromBuffer(const void *p, std::size_t size, std::string *name) {
  name->clear();
  if (p == nullptr || size == 0) return Given::None;
  const auto *b = static_cast<const char *>(p);
  // Looks at one byte more than a name may have: eight bytes followed by a zero pass, nine without
  // a zero give n = 9 and are Bad. A buffer of exactly eight needs no zero.
  const std::size_t look = size < kMostName + 1 ? size : kMostName + 1;
  const void *zero = std::memchr(b, 0, look);
  const std::size_t n = zero != nullptr ? static_cast<std::size_t>(static_cast<const char *>(zero) - b) : look;
  if (n > kMostName) return Given::Bad;
  if (n == 0) return Given::None;
  name->assign(b, n);
  return Given::Name;
}

std::string Encode(const Record &r) {
  std::string out(kRecordBytes, '\0');
  auto *p = reinterpret_cast<uint8_t *>(out.data());
  SignedPart(r, p);
  std::memcpy(p + kSigned, r.verifier.data(), r.verifier.size());
  return out;
}

bool Decode(const std::string &bytes, Record *r) {
  if (bytes.size() != kRecordBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
  if (p[4] != kVersion || p[5] > kMostMode) return false;
  // Filled locally and copied out at the end, so a rejected record leaves *r untouched.
  Record out;
  out.mode = p[5];
  for (int i = 0; i < 8; ++i) {
    out.ops |= uint64_t{p[8 + i]} << (8 * i);
    out.mem |= uint64_t{p[16 + i]} << (8 * i);
  }
  // At most the moderate costs: a record may not make an open take more.
  if (out.ops < crypto_pwhash_OPSLIMIT_MIN || out.ops > crypto_pwhash_OPSLIMIT_MODERATE ||
      out.mem < crypto_pwhash_MEMLIMIT_MIN || out.mem > crypto_pwhash_MEMLIMIT_MODERATE)
    return false;
  std::memcpy(out.salt.data(), p + 24, out.salt.size());
  std::memcpy(out.verifier.data(), p + kSigned, out.verifier.size());
  *r = out;
  return true;
}

bool MakeRecord(const std::string &name, int mode, Record *out, Key *key) {
  if (!Ready()) return false;
  Record r;
  r.mode = mode;
  r.ops = CheapCost() ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  r.mem = CheapCost() ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  randombytes_buf(r.salt.data(), r.salt.size());
  if (!Derive(r, name, &r.verifier, key)) return false;
  *out = r;
  return true;
}

bool Verify(const Record &r, const std::string &name, Key *key) {
  std::array<uint8_t, 32> v{};
  Key k{};
  if (!Derive(r, name, &v, &k)) return false;
  // A constant-time comparison, so its duration doesn't tell how many leading bytes matched.
  const bool same = sodium_memcmp(v.data(), r.verifier.data(), v.size()) == 0;
  // The key leaves this function only on a match; a wrong name also derives one, which is wiped
  // below.
  if (same && key != nullptr) *key = k;
  sodium_memzero(k.data(), k.size());
  return same;
}

Tag TagOf(const std::string &name) {
  static uint8_t processKey[crypto_generichash_KEYBYTES];
  static std::once_flag once;
  // Drawn once for the process: a second draw would make every tag already kept stop matching.
  std::call_once(once, [] {
    if (Ready()) randombytes_buf(processKey, sizeof processKey);
  });
  Tag t{};
  crypto_generichash(t.data(), t.size(), reinterpret_cast<const uint8_t *>(name.data()), name.size(), processKey,
                     sizeof processKey);
  return t;
}

bool SameTag(const Tag &a, const Tag &b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

void Wipe(void *p, std::size_t n) {
  if (Ready() && p != nullptr) sodium_memzero(p, n);
}

}  // namespace korvo::recmgr::owner
