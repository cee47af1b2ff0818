/*
 * Turns record numbers into repeatable company records and keeps files of them on disk for the
 * benchmarks. CompanyFile looks for a path already known in this process, then for a usable file
 * in the cache directory, and builds one as a last resort. Scratch copies are taken from such a
 * file, or from one the caller names, and are listed in memory until RemoveScratchCopies deletes
 * them. Errors that make a measurement pointless end the process through Stop.
 */
#include "company_data.h"

#include <korvo/btrcall.h>
#include <korvo/recmgr_tools.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace korvo::bench {
namespace {

constexpr uint64_t kCodeSpace = 60466176;  // 36^5
constexpr const char *kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Bumped whenever the generated records or the layout Create makes change,
// so stale caches are rebuilt.
constexpr const char *kCacheTag = "korvo-bench company 2";

// A fixed 64-bit mixer without a seed: the same number gives the same fields in every run, which
// lets a cached file stand for freshly generated records.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The size counts the length byte, so text is cut to size - 1 characters and the rest stays zero.
// "NY" in a field of 3 becomes 2, 'N', 'Y'.
void PutLString(uint8_t *at, std::size_t size, const std::string &text) {
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memset(at, 0, size);
  at[0] = static_cast<uint8_t>(n);
  std::memcpy(at + 1, text.data(), n);
}

const char *const kFirst[] = {"Acme", "Baltic", "Cedar", "Delta", "Eagle", "Fjord", "Granite", "Harbor",
                              "Iris", "Juniper", "Kestrel", "Linden", "Maple", "Nordic", "Orchid", "Pioneer"};
const char *const kSecond[] = {"Trading", "Supply", "Works", "Freight", "Textiles", "Foods", "Metals", "Tools"};
const char *const kCities[] = {"Springfield", "Riverton", "Lakeside", "Fairview", "Greenville", "Milford"};
const char *const kStates[] = {"NY", "CA", "TX", "OH", "WA", "IL"};

// Style 1 gives upper case, style 2 lower case, and any other leaves the text as it is.
std::string Cased(std::string s, unsigned style) {
  for (char &c : s) {
    if (style == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (style == 2 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// Takes the length by value, so the length a call returns is dropped. An empty key gives an
// all-zero buffer.
int16_t Call(uint16_t op, void *block, void *data, uint32_t len, const std::string &key, int8_t keyNumber) {
  char name[255] = {};
  std::memcpy(name, key.data(), key.size() < 254 ? key.size() : 254);
  return BTRCALL(op, block, data, &len, name, sizeof name, keyNumber);
}

// A file that holds exactly records 0 .. n-1 made by this generator.
bool Usable(const std::string &path, std::size_t n) {
  if (!std::filesystem::exists(path)) return false;
  uint8_t block[KORVO_POS_BLOCK_SIZE] = {};
  if (Call(BOP_OPEN, block, nullptr, 0, path, BOPEN_READ_ONLY) != 0) return false;
  std::string tag;
  uint8_t stat[512] = {};
  // The tag tells a file of the current generator from one made before kCacheTag was changed; a
  // missing tag counts as stale too.
  const bool tagged = korvo::recmgr::GetToolData(block, "bench", &tag) == 0 && tag == kCacheTag;
  // The record count is read from bytes 6 to 9, low byte first: E8 03 00 00 is 1000.
  const bool counted = Call(BOP_STAT, block, stat, sizeof stat, "", 0) == 0 &&
                       (stat[6] | stat[7] << 8 | stat[8] << 16 | uint32_t{stat[9]} << 24) == n;
  Call(BOP_CLOSE, block, nullptr, 0, "", 0);
  return tagged && counted;
}

void Build(const std::string &path, std::size_t n) {
  std::fprintf(stderr, "building %s (%zu records) ...\n", path.c_str(), n);
  // The file grows under another name and is renamed once it is loaded, tagged and closed. A build
  // that stops halfway therefore never leaves a partial file under the name CompanyFile looks for.
  const std::string part = path + ".part";
  std::vector<uint8_t> spec = CompanySpec();
  uint8_t block[KORVO_POS_BLOCK_SIZE] = {};
  if (const int16_t st = Call(BOP_CREATE, block, spec.data(), static_cast<uint32_t>(spec.size()), part, 0))
    Fail("Create " + part, st);
  if (const int16_t st = Call(BOP_OPEN, block, nullptr, 0, part, 0)) Fail("Open " + part, st);
  std::vector<uint8_t> records = MakeRecords(0, n);
  std::size_t failed = 0;
  if (const int16_t st = korvo::recmgr::BulkInsert(block, records.data(), n, &failed))
    Fail("BulkInsert at record " + std::to_string(failed), st);
  if (const int16_t st = korvo::recmgr::SetToolData(block, "bench", kCacheTag)) Fail("SetToolData", st);
  Call(BOP_CLOSE, block, nullptr, 0, "", 0);
  std::filesystem::rename(part, path);
  std::error_code ec;
  std::filesystem::remove(part + "-lock", ec);
}

std::vector<std::string> &Scratches() {
  static std::vector<std::string> made;
  return made;
}

void RemoveFileSet(const std::string &path) {
  for (const char *suffix : {"", "-wal", "-shm", "-lock"}) {
    std::error_code ec;
    std::filesystem::remove(path + suffix, ec);
  }
}

}  // namespace

void MakeCode(uint64_t i, uint8_t out[kCodeLen]) {
  // 1000003 is divisible by neither 2 nor 3, so it shares no factor with 36^5 and no two numbers
  // below 36^5 get the same code. Record 0 gives 12345, which is written "009IX".
  uint64_t c = (i * 1000003 + 12345) % kCodeSpace;  // a bijection on [0, 36^5)
  out[0] = 5;
  for (int k = 5; k >= 1; --k, c /= 36) out[k] = static_cast<uint8_t>(kDigits[c % 36]);
}

void MakeRecord(uint64_t i, uint8_t *out) {
  std::memset(out, 0, kRecLen);
  MakeCode(i, out);
  const uint64_t h = Mix(i);
  // Records 0, 1 and 2 all divide to 0 and get one name; record 3 starts the next group. The
  // number splits without loss into first word, second word and suffix: 1000 gives "Iris Metals
  // 7", from 1000 % 16 = 8, 62 % 8 = 6 and 1000 / 128 = 7.
  const uint64_t name = Mix(i / 3 + 7) % 400000;  // neighbours share names
  std::string n = std::string(kFirst[name % 16]) + " " + kSecond[(name / 16) % 8] + " " + std::to_string(name / 128);
  // The case comes from the record's own hash, not the group's, so records sharing a name can
  // differ in case and still be duplicates under the case-insensitive key 1.
  PutLString(out + kNameOff, kNameLen, Cased(n, static_cast<unsigned>(h % 3)));
  PutLString(out + 32, 26, std::to_string(h % 9999 + 1) + " Market Street");
  PutLString(out + 58, 21, kCities[(h >> 16) % 6]);
  PutLString(out + 79, 3, kStates[(h >> 24) % 6]);
  PutLString(out + 82, 11, std::to_string(10000 + (h >> 32) % 89999));
  // This field ends at offset 118. The last byte of the record, 119, stays zero and belongs to no
  // field, which leaves it free for the update benchmark to change.
  PutLString(out + 93, 26, std::string("Contact ") + std::to_string((h >> 40) % 100000));
}

std::vector<uint8_t> MakeRecords(uint64_t first, std::size_t count) {
  std::vector<uint8_t> v(count * kRecLen);
  for (std::size_t k = 0; k < count; ++k) MakeRecord(first + k, v.data() + k * kRecLen);
  return v;
}

std::vector<uint8_t> CompanySpec() {
  // A 16-byte file header is followed by one 16-byte block per key, at offsets 16 and 32. Numbers
  // go in low byte first.
  std::vector<uint8_t> v(16 + 2 * 16, 0);
  auto put16 = [&](std::size_t at, unsigned x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
  };
  put16(0, kRecLen);
  put16(2, 512);
  put16(4, 2);
  // Key positions count from 1, so the code at offset 0 is given as 1 and the name at offset 6 as
  // 7.
  put16(16 + 0, 1);
  put16(16 + 2, kCodeLen);
  // Without the duplicates flag key 0 is unique, which the generated codes satisfy up to 36^5
  // records.
  put16(16 + 4, BKEY_MODIFIABLE | BKEY_EXTENDED_TYPE);
  v[16 + 10] = BTYPE_LSTRING;
  put16(32 + 0, kNameOff + 1);
  put16(32 + 2, kNameLen);
  put16(32 + 4, BKEY_DUPLICATES | BKEY_MODIFIABLE | BKEY_CASE_INSENSITIVE | BKEY_EXTENDED_TYPE);
  v[32 + 10] = BTYPE_LSTRING;
  return v;
}

std::string CacheDir() {
  static const std::string dir = [] {
    std::filesystem::path p;
    if (const char *env = std::getenv("KORVO_BENCH_DIR"); env != nullptr && *env != '\0') {
      p = env;
    } else {
      p = std::filesystem::temp_directory_path() / "korvo-bench";
    }
    // The directory has to exist before statfs can tell which file system holds it.
    std::filesystem::create_directories(p);
    // Durable writes are what half the write pairs weigh: in memory they
    // never wait for a disk, and every ratio against them would flatter.
    struct statfs fs {};
    // A run that only checks the pairs run to their end may be anywhere.
    const bool anywhere = std::getenv("KORVO_BENCH_SMOKE") != nullptr;
    if (!anywhere && statfs(p.c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC))
      Stop(p.string() + " is in memory (tmpfs), not on a disk: set KORVO_BENCH_DIR to a directory on one");
    return p.string();
  }();
  return dir;
}

const std::string &CompanyFile(std::size_t n) {
  static std::map<std::size_t, std::string> ready;
  if (auto it = ready.find(n); it != ready.end()) return it->second;
  const std::string path = CacheDir() + "/company-" + std::to_string(n) + ".btr";
  if (!Usable(path, n)) Build(path, n);
  // Map entries do not move when others are added, so the returned reference stays valid for later
  // calls.
  return ready[n] = path;
}

std::string ScratchCopy(std::size_t n, const std::string &tag) { return ScratchCopyOf(CompanyFile(n), n, tag); }

std::string ScratchCopyOf(const std::string &from, std::size_t n, const std::string &tag) {
  const std::string to = CacheDir() + "/scratch-" + tag + "-" + std::to_string(n) + ".btr";
  // A name is one benchmark's: another that made it afresh from another
  // file would leave the first working on a file of the wrong kind.
  static std::map<std::string, std::string> sources;
  if (const auto [it, fresh] = sources.emplace(to, from); !fresh && it->second != from)
    Stop("scratch copy " + to + " asked of " + from + ", made of " + it->second + " before");
  // Old side files go along with the old copy, so a leftover log cannot be paired with the new
  // file. The removal also matters because copy_file refuses an existing target. Asking again with
  // the same tag and size replaces the earlier copy.
  RemoveFileSet(to);
  std::filesystem::copy_file(from, to);
  Scratches().push_back(to);
  return to;
}

void RemoveScratchCopies() {
  for (const std::string &path : Scratches()) RemoveFileSet(path);
  Scratches().clear();
}


void Fail(const std::string &what, int status) { Stop(what + " failed with status " + std::to_string(status)); }

void Stop(const std::string &why) {
  std::fprintf(stderr, "korvo bench: %s\n", why.c_str());
  // exit does not unwind the stack, so a BtrBlock local to a caller is not closed by its
  // destructor.
  std::exit(1);
}

}  // namespace korvo::bench
