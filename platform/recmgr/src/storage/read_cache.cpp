/*
 * Keeps rows already read in memory, as runs and as single rows found by an equal key, while the
 * commit stamp they were read under stays current. Lookups and stores pass the caller's stamp to
 * At, which empties both containers when it differs, so rows of two commits are not mixed. A store
 * adds its estimated cost to bytes_, and is skipped when Affords refuses that cost.
 */
#include "storage/read_cache.h"

#include <algorithm>
#include <cstring>

namespace korvo::recmgr {
namespace {

// What a kept entry costs besides its bytes: the container's node, the
// anchor or key, the allocator's own.
constexpr std::size_t kEntryOverhead = 128;

}  // namespace

void ReadCache::Drop() {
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
  // A run kept with another row size counts as a miss, since the caller could not step through its
  // bytes. On a hit the whole run is shared and only the count is cut to max.
  if (it == runs_.end() || it->second.rowSize != rowSize) return false;
  *rows = it->second.rows;
  *count = std::min(max, it->second.count);
  return true;
}

void ReadCache::KeepRun(const CommitStamp &stamp, std::size_t key, bool forward, std::string_view form, int64_t dup,
                        const uint8_t *rows, std::size_t rowSize, std::size_t count) {
  At(stamp);
  // Ten rows of 50 bytes under an 8-byte form cost 500 + 8 + 128 = 636.
  const std::size_t cost = count * rowSize + form.size() + kEntryOverhead;
  if (!Affords(cost)) return;
  Run run;
  run.rowSize = rowSize;
  run.count = count;
  run.rows = std::make_shared<const std::vector<uint8_t>>(rows, rows + count * rowSize);
  // A run already kept for this anchor stays and is not charged twice.
  if (runs_.try_emplace(Anchor{key, forward, std::string(form), dup}, std::move(run)).second) bytes_ += cost;
}

bool ReadCache::FindEqual(const CommitStamp &now, std::size_t key, const std::string &form, RowView *out) {
  if (key >= equal_.size() || !At(now)) return false;
  const auto &found = equal_[key];
  const auto it = found.find(form);
  if (it == found.end()) return false;
  const Found &f = it->second;
  out->pos = f.pos;
  out->ver = f.ver;
  out->dup = f.dup;
  // These pointers lead into the kept entry, not a copy, so the view must not be used after a
  // Drop.
  out->record = f.bytes.data();
  out->length = f.length;
  out->key = f.bytes.data() + f.length;
  out->keySize = f.bytes.size() - f.length;
  return true;
}

void ReadCache::KeepEqual(const CommitStamp &stamp, std::size_t key, const std::string &form, const RowView &row) {
  At(stamp);
  // The form is counted twice: as the map's key and for the key bytes stored behind the record.
  const std::size_t cost = row.length + 2 * form.size() + kEntryOverhead;
  if (!Affords(cost)) return;
  if (equal_.size() <= key) equal_.resize(key + 1);
  Found f;
  f.pos = row.pos;
  f.ver = row.ver;
  f.dup = row.dup;
  f.length = row.length;
  f.bytes.assign(row.record, row.record + row.length);
  f.bytes.insert(f.bytes.end(), row.key, row.key + row.keySize);
  if (equal_[key].try_emplace(form, std::move(f)).second) bytes_ += cost;
}

}  // namespace korvo::recmgr
