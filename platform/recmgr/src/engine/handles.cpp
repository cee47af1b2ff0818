#include "engine/handles.h"

#include <korvo/btrcall.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "api/fork_guard.h"
#include "readpath/read_releaser.h"
#include "owner/owner_name.h"
#include "backend/session.h"

namespace korvo::recmgr {
namespace {

// What an open block holds: a mark, the slot of its handle, the handle's
// generation, and the block's own address (a copy lives elsewhere).
constexpr char kMark[8] = {'K', 'R', 'V', 'O', 'P', 'O', 'S', '1'};
struct BlockImage {
  char mark[8];
  uint32_t slot;
  uint32_t reserved;
  uint64_t generation;
  uint64_t address;
};
static_assert(sizeof(BlockImage) <= KORVO_POS_BLOCK_SIZE);

struct Table {
  std::vector<std::unique_ptr<Handle>> slots;
  std::map<std::string, std::weak_ptr<Storage>> files;  // by session and FileIdentity
  uint64_t nextGeneration = 1;
};

Table *&TheTable() {
  static Table *t = new Table;  // never destroyed: handles may outlive static destruction
  return t;
}
Table &Handles() { return *TheTable(); }

int16_t ShareFile(const std::string &path, const std::string *ownerName, std::shared_ptr<Storage> *out) {
  const std::string key = std::to_string(CallSession()) + '\n' + FileIdentity(path);
  auto &files = Handles().files;
  if (auto it = files.find(key); it != files.end()) {
    if (auto f = it->second.lock()) {
      *out = std::move(f);
      return BSTATUS_SUCCESS;
    }
  }
  std::unique_ptr<Storage> f;
  if (const int16_t st = OpenStorage(path, ownerName, &f)) return st;
  std::shared_ptr<Storage> shared(std::move(f));
  files[key] = shared;
  *out = std::move(shared);
  return BSTATUS_SUCCESS;
}

void ForgetDeadFiles() {
  auto &files = Handles().files;
  for (auto it = files.begin(); it != files.end();) it = it->second.expired() ? files.erase(it) : std::next(it);
}

}  // namespace

std::mutex &EngineLock() {
  static std::mutex *m = [] {
    auto *made = new std::mutex;
    GuardForks();
    return made;
  }();
  return *m;
}

Handle *FindHandle(const void *block) {
  if (block == nullptr) return nullptr;
  BlockImage img;
  std::memcpy(&img, block, sizeof img);
  if (std::memcmp(img.mark, kMark, sizeof kMark) != 0) return nullptr;
  auto &slots = Handles().slots;
  if (img.slot >= slots.size() || !slots[img.slot]) return nullptr;
  Handle *h = slots[img.slot].get();
  if (h->generation != img.generation || h->block != block ||
      img.address != reinterpret_cast<uintptr_t>(block))
    return nullptr;
  return h;
}

int16_t OpenHandle(void *block, const std::string &path, int mode, const std::string *ownerName) {
  if (FindHandle(block) != nullptr) CloseHandle(block);
  auto h = std::make_unique<Handle>();
  h->readOnly = mode == BOPEN_READ_ONLY;

  if (const int16_t st = HoldFile(path, mode == BOPEN_EXCLUSIVE, &h->hold)) return st;
  if (const int16_t st = ShareFile(path, ownerName, &h->file)) return st;
  StartReadReleaser();
  if (const int ownerMode = h->file->ownerMode(); ownerMode != owner::kNone) {
    if (ownerName != nullptr && h->file->OwnerNameIs(*ownerName)) {
      h->ownerNamed = true;
    } else if (owner::ReadsWithoutName(ownerMode)) {
      h->readOnly = true;
    } else {
      return BSTATUS_INVALID_OWNER;
    }
  }
  if (!h->file->writable() && !h->readOnly) return BSTATUS_ACCESS_DENIED;

  auto &t = Handles();
  std::size_t slot = 0;
  while (slot < t.slots.size() && t.slots[slot]) ++slot;
  if (slot == t.slots.size()) t.slots.emplace_back();
  h->block = block;
  h->session = CallSession();
  h->place = PlaceIdentity(path);
  h->generation = t.nextGeneration++;

  BlockImage img{};
  std::memcpy(img.mark, kMark, sizeof kMark);
  img.slot = static_cast<uint32_t>(slot);
  img.generation = h->generation;
  img.address = reinterpret_cast<uintptr_t>(block);
  std::memset(block, 0, KORVO_POS_BLOCK_SIZE);
  std::memcpy(block, &img, sizeof img);
  t.slots[slot] = std::move(h);
  return BSTATUS_SUCCESS;
}

int16_t CloseHandle(void *block) {
  Handle *h = FindHandle(block);
  if (h == nullptr) return BSTATUS_NO_OPEN;
  BlockImage img;
  std::memcpy(&img, block, sizeof img);
  std::memset(block, 0, sizeof img);
  Handles().slots[img.slot].reset();
  ForgetDeadFiles();
  return BSTATUS_SUCCESS;
}

void CloseHandlesOf(uint64_t session) {
  for (auto &h : Handles().slots)
    if (h && h->session == session) h.reset();  // as CloseAllHandles: the blocks' marks never match again
  ForgetDeadFiles();
}

bool HasHandles(uint64_t session) {
  const auto &slots = Handles().slots;
  return std::any_of(slots.begin(), slots.end(), [&](const auto &h) { return h && h->session == session; });
}

void CloseAllHandles() {
  auto &t = Handles();
  for (auto &h : t.slots) h.reset();  // blocks may be gone already: their marks stay, but never match
  t.slots.clear();
  ForgetDeadFiles();
}

void LeaveInheritedHandles() {
  // Closing them would end the parent's reads and locks on what the two
  // share (open file descriptions, a server's session): they are left as
  // they are, never used again, but for the descriptors of their holds,
  // which go without an unlock, so that the parent's holds end when the
  // parent ends them. Generations go on, so that no inherited
  // block names a handle of the child's.
  Table *inherited = TheTable();
  for (auto &h : inherited->slots) {
    if (!h) continue;
    if (h->hold) h->hold->LeaveInherited();
    if (h->locks.holder) h->locks.holder->LeaveInherited();
  }
  for (auto &[identity, file] : inherited->files)
    if (auto f = file.lock()) f->LeaveInherited();
  TheTable() = new Table;
  TheTable()->nextGeneration = inherited->nextGeneration;
}

std::size_t BlocksOn(const Storage *file) {
  std::size_t n = 0;
  for (auto &h : Handles().slots)
    if (h && h->file.get() == file) ++n;
  return n;
}

void ForEachHandle(const std::function<void(Handle &)> &f) {
  for (auto &h : Handles().slots)
    if (h) f(*h);
}

}  // namespace korvo::recmgr
