#include "backend/sqlite/crypt_vfs.h"

#include <fcntl.h>
#include <korvo/btrcall.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "layout/bytes.h"
#include "backend/sqlite/vfs_over.h"
#include "backend/location.h"

namespace korvo::recmgr::crypt {
namespace {

constexpr char kMagic[16] = {'k', 'o', 'r', 'v', 'o', '-', 'e', 'n', 'c', 'r', 'y', 'p', 't', 'e', 'd', '\0'};
constexpr int64_t kWalHeader = 32, kFrameHeader = 24;
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kNonce + kTag == static_cast<std::size_t>(kReserve));

struct Entry {
  owner::Key key{};
  uint32_t pageSize = 0;
  int uses = 0;
};

std::mutex &KeysLock() {
  static auto *m = new std::mutex;
  return *m;
}
std::map<std::string, Entry> &Keys() {
  static auto *k = new std::map<std::string, Entry>;  // never destroyed: files may close at exit
  return *k;
}

bool FindKey(const std::string &path, Entry *out) {
  std::lock_guard<std::mutex> lock(KeysLock());
  const auto it = Keys().find(path);
  if (it == Keys().end()) return false;
  *out = it->second;
  return true;
}

// WAL frame headers are big-endian.
uint32_t LoadBE32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool IsPowerOfTwoPage(uint32_t n) { return n >= 512 && n <= 65536 && (n & (n - 1)) == 0; }

// One file of ours: the default VFS's file follows it in the same block.
struct CryptFile {
  sqlite3_file head;  // first: SQLite's pointer to the file is a pointer to this
  sqlite3_file *real = nullptr;
  bool wal = false;
  uint32_t ps = 0;
  owner::Key key{};
  std::vector<uint8_t> page;
  int64_t headerAt = -1;  // the WAL frame whose header is kept in `header`
  uint8_t header[kFrameHeader] = {};

  ~CryptFile() { sodium_memzero(key.data(), key.size()); }
};

std::size_t RealOffset() { return (sizeof(CryptFile) + 15) / 16 * 16; }
CryptFile *Of(sqlite3_file *f) { return reinterpret_cast<CryptFile *>(f); }

// What a page's tag binds it to: the file it is in and its number (and, in
// the WAL, the log's salts), so that a page copied elsewhere fails.
std::size_t Bound(bool wal, uint32_t pgno, const uint8_t *salts, uint8_t *ad) {
  ad[0] = wal ? 'W' : 'M';
  StoreLE32(ad + 1, pgno);
  if (!wal) return 5;
  std::memcpy(ad + 5, salts, 8);
  return 13;
}

void Seal(CryptFile *f, const uint8_t *plain, uint32_t pgno, const uint8_t *salts, uint8_t *out) {
  const std::size_t n = f->ps - kReserve;
  uint8_t *nonce = out + n, *tag = out + n + kNonce;
  uint8_t ad[13];
  const std::size_t adLen = Bound(f->wal, pgno, salts, ad);
  randombytes_buf(nonce, kNonce);
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out, tag, nullptr, plain, n, ad, adLen, nullptr, nonce,
                                                      f->key.data());
}

// Decrypts the sealed page in place; false when it fails its tag.
bool Unseal(CryptFile *f, uint8_t *page, uint32_t pgno, const uint8_t *salts) {
  const std::size_t n = f->ps - kReserve;
  uint8_t ad[13];
  const std::size_t adLen = Bound(f->wal, pgno, salts, ad);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(page, nullptr, page, n, page + n + kNonce, ad, adLen,
                                                          page + n, f->key.data()) != 0)
    return false;
  std::memset(page + n, 0, kReserve);
  return true;
}

int RealRead(CryptFile *f, void *buf, int64_t n, int64_t at) {
  return f->real->pMethods->xRead(f->real, buf, static_cast<int>(n), at);
}
int RealWrite(CryptFile *f, const void *buf, int64_t n, int64_t at) {
  return f->real->pMethods->xWrite(f->real, buf, static_cast<int>(n), at);
}

// The database: SQLite's offset o is kHeaderBytes + o on disk, every page
// sealed. SQLite writes whole pages only; it reads whole pages, or the
// first bytes of page 1.
int MainRead(CryptFile *f, uint8_t *out, int64_t amt, int64_t off) {
  const int64_t ps = f->ps, end = off + amt;
  bool shortRead = false;
  for (int64_t pg = off / ps; pg * ps < end; ++pg) {
    const int64_t start = pg * ps;
    int rc = RealRead(f, f->page.data(), ps, kHeaderBytes + start);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      sqlite3_int64 size = 0;
      f->real->pMethods->xFileSize(f->real, &size);
      if (size > kHeaderBytes + start) return SQLITE_IOERR_DATA;  // a page cut short
      std::fill(f->page.begin(), f->page.end(), uint8_t{0});
      shortRead = true;
    } else if (rc != SQLITE_OK) {
      return rc;
    } else if (!Unseal(f, f->page.data(), static_cast<uint32_t>(pg + 1), nullptr)) {
      return SQLITE_IOERR_DATA;
    }
    const int64_t from = std::max(off, start), to = std::min(end, start + ps);
    std::memcpy(out + (from - off), f->page.data() + (from - start), static_cast<std::size_t>(to - from));
  }
  return shortRead ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

int MainWrite(CryptFile *f, const uint8_t *in, int64_t amt, int64_t off) {
  const int64_t ps = f->ps;
  if (off % ps != 0 || amt % ps != 0) return SQLITE_IOERR_WRITE;  // never a page in part
  for (int64_t done = 0; done < amt; done += ps) {
    Seal(f, in + done, static_cast<uint32_t>((off + done) / ps + 1), nullptr, f->page.data());
    if (const int rc = RealWrite(f, f->page.data(), ps, kHeaderBytes + off + done)) return rc;
  }
  return SQLITE_OK;
}

// The WAL: a 32-byte header, then frames of a 24-byte header and a page.
// The headers stay as SQLite writes them; each page is sealed under the
// page number and salts of its frame's header.
struct Region {
  int64_t start, size;
  bool page;
  int64_t frame;  // the frame's start, for a page
};

Region RegionAt(const CryptFile *f, int64_t at) {
  if (at < kWalHeader) return {0, kWalHeader, false, 0};
  const int64_t fs = kFrameHeader + f->ps, frame = kWalHeader + (at - kWalHeader) / fs * fs;
  if (at < frame + kFrameHeader) return {frame, kFrameHeader, false, frame};
  return {frame + kFrameHeader, f->ps, true, frame};
}

// The header of the frame at `frame`: from the caller's buffer when it
// holds it, else the one kept, else the disk.
const uint8_t *FrameHeader(CryptFile *f, const uint8_t *buf, int64_t off, int64_t amt, int64_t frame) {
  if (frame >= off && frame + kFrameHeader <= off + amt) return buf + (frame - off);
  if (f->headerAt != frame) {
    if (RealRead(f, f->header, kFrameHeader, frame) != SQLITE_OK) return nullptr;
    f->headerAt = frame;
  }
  return f->header;
}

void KeepHeader(CryptFile *f, const uint8_t *h, int64_t frame) {
  std::memcpy(f->header, h, kFrameHeader);
  f->headerAt = frame;
}

int WalWrite(CryptFile *f, const uint8_t *in, int64_t amt, int64_t off) {
  const int64_t end = off + amt;
  for (int64_t at = off; at < end;) {
    const Region r = RegionAt(f, at);
    if (!r.page) {
      const int64_t n = std::min(end, r.start + r.size) - at;
      if (const int rc = RealWrite(f, in + (at - off), n, at)) return rc;
      if (r.start != 0 && at == r.start && n == kFrameHeader) KeepHeader(f, in + (at - off), r.frame);
      at += n;
      continue;
    }
    if (at != r.start || end - at < r.size) return SQLITE_IOERR_WRITE;  // never a page in part
    const uint8_t *h = FrameHeader(f, in, off, amt, r.frame);
    if (h == nullptr) return SQLITE_IOERR_WRITE;
    Seal(f, in + (at - off), LoadBE32(h), h + 8, f->page.data());
    if (const int rc = RealWrite(f, f->page.data(), r.size, at)) return rc;
    at += r.size;
  }
  return SQLITE_OK;
}

int WalRead(CryptFile *f, uint8_t *out, int64_t amt, int64_t off) {
  const int64_t end = off + amt;
  for (int64_t at = off; at < end;) {
    const Region r = RegionAt(f, at);
    const int64_t to = std::min(end, r.start + r.size);
    if (!r.page) {
      const int rc = RealRead(f, out + (at - off), to - at, at);
      if (rc == SQLITE_IOERR_SHORT_READ) {
        std::memset(out + (at - off), 0, static_cast<std::size_t>(end - at));
        return rc;
      }
      if (rc != SQLITE_OK) return rc;
      if (r.start != 0 && at == r.start && to - at == kFrameHeader) KeepHeader(f, out + (at - off), r.frame);
      at = to;
      continue;
    }
    const int rc = RealRead(f, f->page.data(), r.size, r.start);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      std::memset(out + (at - off), 0, static_cast<std::size_t>(end - at));
      return rc;
    }
    if (rc != SQLITE_OK) return rc;
    const uint8_t *h = FrameHeader(f, out, off, amt, r.frame);
    if (h == nullptr) return SQLITE_IOERR_READ;
    if (!Unseal(f, f->page.data(), LoadBE32(h), h + 8)) {
      // A whole frame is what SQLite reads when it recovers the log: a
      // frame that was being written when the process died is the end of
      // it, and SQLite finds that by the frame's checksum, which a zeroed
      // page fails. A page read by itself is one the log says is there.
      if (!(off <= r.frame && end >= r.start + r.size)) return SQLITE_IOERR_DATA;
      std::fill(f->page.begin(), f->page.end(), uint8_t{0});
    }
    std::memcpy(out + (at - off), f->page.data() + (at - r.start), static_cast<std::size_t>(to - at));
    at = to;
  }
  return SQLITE_OK;
}

int xClose(sqlite3_file *p) {
  CryptFile *f = Of(p);
  const int rc = f->real->pMethods != nullptr ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  f->~CryptFile();
  return rc;
}
int xRead(sqlite3_file *p, void *buf, int amt, sqlite3_int64 off) {
  CryptFile *f = Of(p);
  return f->wal ? WalRead(f, static_cast<uint8_t *>(buf), amt, off) : MainRead(f, static_cast<uint8_t *>(buf), amt, off);
}
int xWrite(sqlite3_file *p, const void *buf, int amt, sqlite3_int64 off) {
  CryptFile *f = Of(p);
  const auto *in = static_cast<const uint8_t *>(buf);
  return f->wal ? WalWrite(f, in, amt, off) : MainWrite(f, in, amt, off);
}
int xTruncate(sqlite3_file *p, sqlite3_int64 size) {
  CryptFile *f = Of(p);
  f->headerAt = -1;
  return f->real->pMethods->xTruncate(f->real, f->wal ? size : kHeaderBytes + size);
}
int xSync(sqlite3_file *p, int flags) { return Of(p)->real->pMethods->xSync(Of(p)->real, flags); }
int xFileSize(sqlite3_file *p, sqlite3_int64 *size) {
  CryptFile *f = Of(p);
  const int rc = f->real->pMethods->xFileSize(f->real, size);
  if (rc == SQLITE_OK && !f->wal) *size = std::max<sqlite3_int64>(0, *size - kHeaderBytes);
  return rc;
}
int xLock(sqlite3_file *p, int l) { return Of(p)->real->pMethods->xLock(Of(p)->real, l); }
int xUnlock(sqlite3_file *p, int l) { return Of(p)->real->pMethods->xUnlock(Of(p)->real, l); }
int xCheckReservedLock(sqlite3_file *p, int *out) {
  return Of(p)->real->pMethods->xCheckReservedLock(Of(p)->real, out);
}
int xFileControl(sqlite3_file *p, int op, void *arg) {
  CryptFile *f = Of(p);
  if (op == SQLITE_FCNTL_SIZE_HINT && !f->wal) {
    sqlite3_int64 hint = *static_cast<sqlite3_int64 *>(arg) + kHeaderBytes;
    return f->real->pMethods->xFileControl(f->real, op, &hint);
  }
  return f->real->pMethods->xFileControl(f->real, op, arg);
}
int xSectorSize(sqlite3_file *p) { return Of(p)->real->pMethods->xSectorSize(Of(p)->real); }
int xDeviceCharacteristics(sqlite3_file *p) {
  // Atomic batches write pages past this VFS's sealing.
  return Of(p)->real->pMethods->xDeviceCharacteristics(Of(p)->real) & ~SQLITE_IOCAP_BATCH_ATOMIC;
}
int xShmMap(sqlite3_file *p, int pg, int size, int extend, void volatile **out) {
  return Of(p)->real->pMethods->xShmMap(Of(p)->real, pg, size, extend, out);
}
int xShmLock(sqlite3_file *p, int offset, int n, int flags) {
  return Of(p)->real->pMethods->xShmLock(Of(p)->real, offset, n, flags);
}
void xShmBarrier(sqlite3_file *p) { Of(p)->real->pMethods->xShmBarrier(Of(p)->real); }
int xShmUnmap(sqlite3_file *p, int deleteFlag) { return Of(p)->real->pMethods->xShmUnmap(Of(p)->real, deleteFlag); }
// Never a mapping: it would show SQLite the sealed pages.
int xFetch(sqlite3_file *, sqlite3_int64, int, void **pp) {
  *pp = nullptr;
  return SQLITE_OK;
}
int xUnfetch(sqlite3_file *, sqlite3_int64, void *) { return SQLITE_OK; }

const sqlite3_io_methods kMethods = {3,        xClose,       xRead,       xWrite,       xTruncate,
                                     xSync,    xFileSize,    xLock,       xUnlock,      xCheckReservedLock,
                                     xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
                                     xShmBarrier, xShmUnmap,  xFetch,      xUnfetch};

// The database a WAL or journal name belongs to.
std::string DatabaseOf(const char *name, int flags) {
  std::string s(name);
  const char *suffix = (flags & SQLITE_OPEN_WAL) ? "-wal" : (flags & SQLITE_OPEN_MAIN_JOURNAL) ? "-journal" : "";
  const std::size_t n = std::strlen(suffix);
  if (n > 0 && s.size() > n && s.compare(s.size() - n, n, suffix) == 0) s.resize(s.size() - n);
  return FileIdentity(s);
}

int xOpen(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *p, int flags, int *outFlags) {
  sqlite3_vfs *base = vfs_over::Under(vfs);
  Entry e;
  const bool ours = name != nullptr && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) &&
                    FindKey(DatabaseOf(name, flags), &e);
  if (!ours) {
    // An encrypted file without its key: read raw, its WAL's frames would
    // fail their checksums and SQLite would take them for torn and drop
    // them, every commit since the last checkpoint with them.
    std::string record;
    uint32_t pageSize = 0;
    if (name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) && ReadHeader(name, &record, &pageSize) != Head::Plain)
      return SQLITE_CANTOPEN;
    return base->xOpen(base, name, p, flags, outFlags);  // the default VFS's own file, as it is
  }
  if (flags & SQLITE_OPEN_MAIN_JOURNAL) return SQLITE_CANTOPEN;    // it would hold pages in the clear
  auto *f = new (p) CryptFile;
  f->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(p) + RealOffset());
  f->real->pMethods = nullptr;
  f->wal = (flags & SQLITE_OPEN_WAL) != 0;
  f->ps = e.pageSize;
  f->key = e.key;
  sodium_memzero(e.key.data(), e.key.size());
  f->page.resize(f->ps);
  const int rc = base->xOpen(base, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    f->~CryptFile();
    p->pMethods = nullptr;
    return rc;
  }
  p->pMethods = &kMethods;
  return SQLITE_OK;
}

// The default VFS when this one was registered: the files it opens stay
// that VFS's whatever becomes the default later.
sqlite3_vfs *BelowAtRegistration() {
  static sqlite3_vfs *below = sqlite3_vfs_find(nullptr);
  return below;
}

sqlite3_vfs *Registered() {
  static sqlite3_vfs *vfs = [] {
    if (sodium_init() < 0) return static_cast<sqlite3_vfs *>(nullptr);
    return vfs_over::Register("korvo-crypt", static_cast<int>(RealOffset()) + BelowAtRegistration()->szOsFile, xOpen,
                              BelowAtRegistration);
  }();
  return vfs;
}

}  // namespace

const char *VfsName() {
  sqlite3_vfs *v = Registered();
  return v != nullptr ? v->zName : "unix-none";  // a name no VFS has: opens fail rather than go unencrypted
}

Head ReadHeader(const std::string &path, std::string *ownerRecord, uint32_t *pageSize) {
  sqlite3_vfs *base = sqlite3_vfs_find(nullptr);
  std::vector<uint64_t> mem((static_cast<std::size_t>(base->szOsFile) + 7) / 8 + 1);
  auto *file = reinterpret_cast<sqlite3_file *>(mem.data());
  const std::string full = FileIdentity(path);
  int flags = 0;
  if (base->xOpen(base, full.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags) != SQLITE_OK) {
    if (file->pMethods != nullptr) file->pMethods->xClose(file);
    return Head::Plain;  // the open that follows says why
  }
  std::vector<uint8_t> head(kHeaderBytes, 0);
  const int rc = file->pMethods->xRead(file, head.data(), static_cast<int>(head.size()), 0);
  file->pMethods->xClose(file);
  if (std::memcmp(head.data(), kMagic, sizeof kMagic) != 0) return Head::Plain;
  if (rc != SQLITE_OK) return Head::Damaged;
  *pageSize = LoadLE32(head.data() + 16);
  const uint32_t n = LoadLE32(head.data() + 20);
  if (!IsPowerOfTwoPage(*pageSize) || n != owner::kRecordBytes) return Head::Damaged;
  ownerRecord->assign(reinterpret_cast<const char *>(head.data()) + 24, n);
  return Head::Encrypted;
}

int16_t WriteHeader(const std::string &path, const std::string &ownerRecord, uint32_t pageSize) {
  std::vector<uint8_t> head(kHeaderBytes, 0);
  std::memcpy(head.data(), kMagic, sizeof kMagic);
  StoreLE32(head.data() + 16, pageSize);
  StoreLE32(head.data() + 20, static_cast<uint32_t>(ownerRecord.size()));
  std::memcpy(head.data() + 24, ownerRecord.data(), ownerRecord.size());
  // A new file nobody has opened: no lock of SQLite's can go with it.
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return BSTATUS_CREATE_IO;
  const bool written = pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
  const int why = errno;
  const bool synced = written && fsync(fd) == 0;
  close(fd);
  if (synced) return BSTATUS_SUCCESS;
  return why == ENOSPC || why == EDQUOT ? int16_t{BSTATUS_DISK_FULL} : int16_t{BSTATUS_CREATE_IO};
}

KeyUse::KeyUse(const std::string &path, const owner::Key &key, uint32_t pageSize) : path_(path) {
  Registered();
  std::lock_guard<std::mutex> lock(KeysLock());
  Entry &e = Keys()[path_];
  if (e.uses++ == 0) {
    e.key = key;
    e.pageSize = pageSize;
  }
}

KeyUse::~KeyUse() {
  std::lock_guard<std::mutex> lock(KeysLock());
  const auto it = Keys().find(path_);
  if (it != Keys().end() && --it->second.uses == 0) {
    sodium_memzero(it->second.key.data(), it->second.key.size());
    Keys().erase(it);
  }
}

}  // namespace korvo::recmgr::crypt
