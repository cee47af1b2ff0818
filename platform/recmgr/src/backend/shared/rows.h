// The rows a read hands out, made the same way from a statement on disk
// and from a server's result: the record unpacked (record_codec.h) and
// copied with its form into memory the storage owns, valid until its next
// call; the rows of a read-ahead run packed back to back (storage.h's
// RowHeader, the record in the room of the longest, the form).
#ifndef KORVO_RECMGR_BACKEND_SHARED_ROWS_H
#define KORVO_RECMGR_BACKEND_SHARED_ROWS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/storage.h"
#include "layout/filespec.h"
#include "layout/record_codec.h"

namespace korvo::recmgr {

// A key's form as a statement gives it, with its duplicate number.
struct FormCell {
  const void *data = nullptr;
  std::size_t size = 0;
  int64_t dup = 0;
};

class RowBuffer {
 public:
  // The record of `size` stored bytes at `stored`, unpacked; false when it
  // is damaged or of a length the file does not take. Valid until the next
  // Unpack.
  bool Unpack(const FileSpec &spec, const void *stored, std::size_t size, const uint8_t **record,
              std::size_t *length) {
    return UnpackRecord(spec, stored, size, &unpacked_, record, length) && spec.Fits(*length);
  }
  // The record as the file stores it, valid until the next Pack.
  StoredBytes Pack(const FileSpec &spec, const uint8_t *record, std::size_t length) {
    return PackRecord(spec, record, length, &packed_);
  }
  // *out: the row at `pos`, version `ver`, with `record` and the form (none
  // when null), copied here.
  void Take(int64_t pos, int64_t ver, const uint8_t *record, std::size_t length, const FormCell *form, RowView *out);
  // Adds the form `form` behind the record *out holds here.
  void AddForm(const std::string &form, RowView *out);
  // *out: the fixed part of `record` alone (which holds the keys), copied
  // here, without position or version.
  void TakeFixed(const FileSpec &spec, const uint8_t *record, RowView *out);

 private:
  std::vector<uint8_t> row_;  // what the last RowView points into
  std::vector<uint8_t> packed_, unpacked_;  // the codec's room, kept between calls
};

// The bytes of one row of a run on `key`.
inline std::size_t RunRowSize(const FileSpec &spec, std::size_t key) {
  return sizeof(RowHeader) + spec.MaxRecord() + spec.keys[key].formLength;
}
// Writes one row of a run at `at`; the form (the key's formLength bytes)
// only when `form` is not null.
void PutRunRow(uint8_t *at, const FileSpec &spec, std::size_t key, const RowHeader &head, const uint8_t *record,
               const void *form);

// Every key's form and duplicate number of one row into *out, each present
// key's from `cell(i)` (a FormCell), the others empty.
template <typename Cell>
void TakeKeyColumns(const FileSpec &spec, Cell &&cell, KeyColumns *out) {
  const std::size_t n = spec.keys.size();
  out->forms.resize(n);
  out->dups.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    out->forms[i].clear();
    out->dups[i] = 0;
    if (!spec.keys[i].present()) continue;
    const FormCell c = cell(i);
    out->forms[i].assign(c.data != nullptr ? static_cast<const char *>(c.data) : "", c.data != nullptr ? c.size : 0);
    out->dups[i] = c.dup;
  }
}

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SHARED_ROWS_H
