// The operations on an open block. Each takes the call's arguments, checks
// them before it touches anything, and returns a status. Called under the
// engine's lock.
#ifndef KORVO_RECMGR_ENGINE_H
#define KORVO_RECMGR_ENGINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "handles.h"

namespace korvo::recmgr {

struct Call {
  int op = 0;  // the operation, bias and key-only offset removed
  bool keyOnly = false;
  void *block = nullptr;
  void *data = nullptr;
  uint32_t *dataLength = nullptr;
  void *key = nullptr;
  uint8_t keyLength = 0;
  int keyNumber = 0;
};

int16_t Insert(Handle &h, const Call &c);
int16_t Update(Handle &h, const Call &c);
int16_t Delete(Handle &h, const Call &c);
int16_t Read(Handle &h, const Call &c);         // 5 to 13
int16_t Step(Handle &h, const Call &c);         // 24, 33, 34, 35
int16_t GetPosition(Handle &h, const Call &c);  // 22
int16_t GetDirect(Handle &h, const Call &c);    // 23
int16_t Stat(Handle &h, const Call &c);         // 15

// Inside an open write transaction: assigns autoincrement values that are 0
// (writing them into `record`), numbers duplicates, and inserts the record.
// Leaves each key's order-preserving value and duplicate number in `forms`
// and `dups`, and the new position in *pos.
// After a 5, `clash` is the key number whose value exists already.
struct KeyForms {
  std::vector<std::string> forms;
  std::vector<int64_t> dups;
  int clash = -1;
};
int16_t InsertRecord(File &f, uint8_t *record, KeyForms *keys, int64_t *pos);

// Rolls a write transaction back unless it was committed.
class WriteTxn {
 public:
  explicit WriteTxn(File &f) : f_(f) {}
  ~WriteTxn() {
    if (open_) f_.Rollback();
  }
  WriteTxn(const WriteTxn &) = delete;
  WriteTxn &operator=(const WriteTxn &) = delete;
  int16_t Begin() {
    const int16_t st = f_.Begin();
    open_ = st == 0;
    return st;
  }
  int16_t Commit() {
    open_ = false;
    return f_.Commit();
  }

 private:
  File &f_;
  bool open_ = false;
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_ENGINE_H
