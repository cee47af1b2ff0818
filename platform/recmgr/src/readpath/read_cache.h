// What a storage read of a file, kept for the next read of the same: runs
// of rows read along a key path (ReadRun), by the row they were read from,
// and rows found by an exact key (Get Equal), by that key. A program that
// walks a file again, or looks up the same codes over and over, reads them
// from memory instead of going down the B-tree once more. One per file,
// shared by every block on it.
//
// Everything kept was read at one commit stamp, taken before the read: it
// stands while that stamp is current, since nothing was committed since by
// anyone, and goes all at once when it moves (a stamp never comes back).
// What the stamp cannot show (the storage's own writes inside a
// transaction, a rollback) the storage keeps out by dropping everything
// before every write and reading nothing into it inside a transaction.
//
// Bounded in bytes, the room of runs dropped kept for the next ones
// included (a walk after a commit reads into memory the last walk touched,
// not into new pages): once full, nothing more is added until the stamp
// moves. Keeping the first rows beats evicting the oldest for the common
// case of a walk over a file larger than the bound, repeated: the part kept
// is read from memory every time instead of none of it.
#ifndef KORVO_RECMGR_READPATH_READ_CACHE_H
#define KORVO_RECMGR_READPATH_READ_CACHE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/storage.h"

namespace korvo::recmgr {

class ReadCache {
 public:
  // At most `bytes` are kept; 0 keeps nothing.
  void SetBudget(std::size_t bytes) {
    budget_ = bytes;
    if (bytes_ + spareBytes_ > budget_) {
      Drop();
      spare_.clear();
      spareBytes_ = 0;
    }
  }
  std::size_t budget() const { return budget_; }
  // What is held: what is kept and the room kept for the next runs. Never
  // more than the budget.
  std::size_t bytes() const { return bytes_ + spareBytes_; }

  void Drop();

  // The run read from (form, dup) on `key` going that way, when one was kept
  // at `now` with rows of `rowSize` bytes: shared into *rows, *count the
  // number of them to use (at most `max`). False when none is kept.
  // What was kept at another stamp is dropped first.
  bool TakeRun(const CommitStamp &now, std::size_t key, bool forward, std::string_view form, int64_t dup,
               std::size_t max, std::size_t rowSize, std::shared_ptr<const std::vector<uint8_t>> *rows,
               std::size_t *count);

  // Room of `bytes` for a run to be read at `now` and kept (KeepRun): the
  // room of a run dropped, or new when the budget affords it; null when it
  // does not. What was kept at another stamp is dropped first.
  std::shared_ptr<std::vector<uint8_t>> RunRoom(const CommitStamp &now, std::size_t bytes);

  // Keeps the `count` rows of `rowSize` bytes read into `rows` (RunRoom's)
  // at `stamp` from (form, dup), unless the budget is spent. The rows are
  // shared, not copied: nobody changes them from here on.
  void KeepRun(const CommitStamp &stamp, std::size_t key, bool forward, std::string_view form, int64_t dup,
               std::shared_ptr<std::vector<uint8_t>> rows, std::size_t rowSize, std::size_t count);

  // The first row whose form on `key` is `form`, when one was kept at
  // `now`: *out points into the cache, valid until the next Drop or
  // Keep. False when none is kept.
  bool FindEqual(const CommitStamp &now, std::size_t key, const std::string &form, RowView *out);

  // Keeps `row` (its record and form) as found by `form` on `key` at `stamp`,
  // unless the budget is spent.
  void KeepEqual(const CommitStamp &stamp, std::size_t key, const std::string &form, const RowView &row);

  // Whether `bytes` more would still be kept.
  bool Affords(std::size_t bytes) const { return budget_ != 0 && bytes_ + bytes <= budget_; }

 private:
  struct Anchor {
    std::size_t key;
    bool forward;
    std::string form;
    int64_t dup;
  };
  struct AnchorView {
    std::size_t key;
    bool forward;
    std::string_view form;
    int64_t dup;
  };
  struct Order {
    using is_transparent = void;
    template <class A>
    static std::tuple<std::size_t, bool, int64_t, std::string_view> Of(const A &a) {
      return {a.key, a.forward, a.dup, a.form};
    }
    template <class A, class B>
    bool operator()(const A &a, const B &b) const {
      return Of(a) < Of(b);
    }
  };
  struct Run {
    std::size_t rowSize = 0;
    std::size_t count = 0;
    std::shared_ptr<const std::vector<uint8_t>> rows;
  };

  // The rows found by one key's forms, packed for a lookup that touches
  // few cache lines: open addressing over slots of a hash tag and an
  // entry's offset, the entries back to back in one arena, each a Found
  // header, the form and the record.
  struct Found {
    int64_t pos;
    int64_t ver;
    int64_t dup;
    uint32_t length;  // of the record
    uint32_t formSize;
  };
  struct Slot {
    uint32_t tag = 0;
    uint32_t entry = 0;  // offset in the arena + 1; 0: empty
  };
  struct EqualTable {
    std::vector<Slot> slots;  // a power of two, at most half full
    std::vector<uint8_t> arena;
    std::size_t count = 0;
    const uint8_t *Find(uint64_t hash, std::string_view form) const;
    void Add(uint64_t hash, std::string_view form, const RowView &row);
  };

  // Whether `bytes` more can be kept, giving up spare room for them.
  bool MakeRoom(std::size_t bytes);
  // Drops what was kept at another stamp; true when `stamp` is the one kept at.
  bool At(const CommitStamp &stamp);

  std::map<Anchor, Run, Order> runs_;
  std::vector<EqualTable> equal_;  // by key number
  CommitStamp stamp_{};
  std::size_t bytes_ = 0;
  std::size_t budget_ = 0;
  // The room of runs dropped that no reader held any more, for RunRoom;
  // spareBytes_ their capacity. bytes_ + spareBytes_ <= budget_.
  std::vector<std::shared_ptr<std::vector<uint8_t>>> spare_;
  std::size_t spareBytes_ = 0;
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_READPATH_READ_CACHE_H
