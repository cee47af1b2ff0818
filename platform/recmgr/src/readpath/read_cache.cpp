#include "readpath/read_cache.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace korvo::recmgr {
namespace {

// What a kept entry costs besides its bytes: the container's node, the
// anchor or key, the allocator's own.
constexpr std::size_t kEntryOverhead = 128;

}  // namespace

void ReadCache::Drop() {
  for (auto &[anchor, run] : runs_) {
    // Room no reader holds any more is kept: made by RunRoom, it was never
    // anything but writable.
    if (run.rows.use_count() != 1) continue;
    const std::size_t room = run.rows->capacity();
    if (spareBytes_ + room > budget_) break;
    try {
      spare_.push_back(std::const_pointer_cast<std::vector<uint8_t>>(run.rows));
    } catch (const std::bad_alloc &) {
      break;  // short of memory the room goes with its run
    }
    spareBytes_ += room;
  }
  runs_.clear();
  equal_.clear();
  bytes_ = 0;
}

bool ReadCache::At(const CommitStamp &stamp) {
  if (std::memcmp(&stamp, &stamp_, sizeof stamp) == 0) return true;
  Drop();
  stamp_ = stamp;
  return false;
}

bool ReadCache::TakeRun(const CommitStamp &now, std::size_t key, bool forward, std::string_view form, int64_t dup,
                        std::size_t max, std::size_t rowSize, std::shared_ptr<const std::vector<uint8_t>> *rows,
                        std::size_t *count) {
  if (runs_.empty() || !At(now)) return false;
  const auto it = runs_.find(AnchorView{key, forward, form, dup});
  if (it == runs_.end() || it->second.rowSize != rowSize) return false;
  *rows = it->second.rows;
  *count = std::min(max, it->second.count);
  return true;
}

bool ReadCache::MakeRoom(std::size_t bytes) {
  if (budget_ == 0 || bytes_ + bytes > budget_) return false;
  // Spare room of another size makes way for what is kept.
  while (bytes_ + spareBytes_ + bytes > budget_) {
    spareBytes_ -= spare_.back()->capacity();
    spare_.pop_back();
  }
  return true;
}

std::shared_ptr<std::vector<uint8_t>> ReadCache::RunRoom(const CommitStamp &now, std::size_t bytes) {
  if (budget_ == 0) return nullptr;
  At(now);
  for (std::size_t i = spare_.size(); i-- > 0;) {
    if (spare_[i]->capacity() < bytes) continue;
    std::shared_ptr<std::vector<uint8_t>> room = std::move(spare_[i]);
    spare_[i] = std::move(spare_.back());
    spare_.pop_back();
    spareBytes_ -= room->capacity();
    room->resize(bytes);
    return room;
  }
  if (!MakeRoom(bytes)) return nullptr;
  try {
    return std::make_shared<std::vector<uint8_t>>(bytes);
  } catch (const std::bad_alloc &) {
    return nullptr;  // the read is made all the same, only not kept
  }
}

void ReadCache::KeepRun(const CommitStamp &stamp, std::size_t key, bool forward, std::string_view form, int64_t dup,
                        std::shared_ptr<std::vector<uint8_t>> rows, std::size_t rowSize, std::size_t count) {
  At(stamp);
  const std::size_t cost = rows->capacity() + form.size() + kEntryOverhead;
  if (!MakeRoom(cost)) return;
  try {
    Run run;
    run.rowSize = rowSize;
    run.count = count;
    run.rows = std::move(rows);
    if (runs_.try_emplace(Anchor{key, forward, std::string(form), dup}, std::move(run)).second) bytes_ += cost;
  } catch (const std::bad_alloc &) {
    // Short of memory the read still succeeds; it is only not kept.
  }
}

const uint8_t *ReadCache::EqualTable::Find(uint64_t hash, std::string_view form) const {
  if (slots.empty()) return nullptr;
  const std::size_t mask = slots.size() - 1;
  const auto tag = static_cast<uint32_t>(hash >> 32);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot &slot = slots[i];
    if (slot.entry == 0) return nullptr;
    if (slot.tag != tag) continue;
    const uint8_t *e = arena.data() + (slot.entry - 1);
    Found head;
    std::memcpy(&head, e, sizeof head);
    if (head.formSize == form.size() && std::memcmp(e + sizeof head, form.data(), form.size()) == 0) return e;
  }
}

void ReadCache::EqualTable::Add(uint64_t hash, std::string_view form, const RowView &row) {
  if ((count + 1) * 2 > slots.size()) {  // grow, placing every entry again
    std::vector<Slot> old(std::max<std::size_t>(64, slots.size() * 2));
    old.swap(slots);
    const std::size_t mask = slots.size() - 1;
    for (const Slot &s : old) {
      if (s.entry == 0) continue;
      Found head;
      std::memcpy(&head, arena.data() + (s.entry - 1), sizeof head);
      const std::string_view f(reinterpret_cast<const char *>(arena.data() + (s.entry - 1) + sizeof head), head.formSize);
      std::size_t i = std::hash<std::string_view>{}(f) & mask;
      while (slots[i].entry != 0) i = (i + 1) & mask;
      slots[i] = s;
    }
  }
  const Found head{row.pos, row.ver, row.dup, static_cast<uint32_t>(row.length), static_cast<uint32_t>(form.size())};
  const std::size_t at = arena.size();
  arena.resize(at + sizeof head + form.size() + row.length);
  std::memcpy(arena.data() + at, &head, sizeof head);
  std::memcpy(arena.data() + at + sizeof head, form.data(), form.size());
  if (row.length > 0) std::memcpy(arena.data() + at + sizeof head + form.size(), row.record, row.length);
  const std::size_t mask = slots.size() - 1;
  std::size_t i = hash & mask;
  while (slots[i].entry != 0) i = (i + 1) & mask;
  slots[i] = Slot{static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(at + 1)};
  ++count;
}

bool ReadCache::FindEqual(const CommitStamp &now, std::size_t key, const std::string &form, RowView *out) {
  if (key >= equal_.size() || !At(now)) return false;
  const uint8_t *e = equal_[key].Find(std::hash<std::string_view>{}(form), form);
  if (e == nullptr) return false;
  Found head;
  std::memcpy(&head, e, sizeof head);
  out->pos = head.pos;
  out->ver = head.ver;
  out->dup = head.dup;
  out->key = e + sizeof head;
  out->keySize = head.formSize;
  out->record = e + sizeof head + head.formSize;
  out->length = head.length;
  return true;
}

void ReadCache::KeepEqual(const CommitStamp &stamp, std::size_t key, const std::string &form, const RowView &row) {
  At(stamp);
  // The entry, its slot and the slot's share of the table's growth.
  const std::size_t cost = sizeof(Found) + form.size() + row.length + 4 * sizeof(Slot);
  // The arena's offsets are four bytes.
  if (!MakeRoom(cost) || row.length > UINT32_MAX / 2) return;
  try {
    if (equal_.size() <= key) equal_.resize(key + 1);
    EqualTable &table = equal_[key];
    if (table.arena.size() + cost > UINT32_MAX / 2) return;
    const uint64_t hash = std::hash<std::string_view>{}(form);
    if (table.Find(hash, form) != nullptr) return;
    table.Add(hash, form, row);  // all or nothing: the slots grow first, the entry goes in last
    bytes_ += cost;
  } catch (const std::bad_alloc &) {
    // As KeepRun: the lookup succeeded, it is only not kept.
  }
}

}  // namespace korvo::recmgr
