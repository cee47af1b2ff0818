/*
 * Copies records and forms into one reused buffer and points a RowView at them, or lays them out
 * in a run's fixed-size slots. In the buffer the form follows the record directly, so its place
 * depends on the record's length.
 */
#include "backend/shared/rows.h"

#include <cstring>

namespace korvo::recmgr {

void RowBuffer::Take(int64_t pos, int64_t ver, const uint8_t *record, std::size_t length, const FormCell *form,
                     RowView *out) {
  const std::size_t formLen = form != nullptr ? form->size : 0;
  // The buffer only grows, and does so before any pointer into it is handed out; `record` must not
  // point into it, as resizing may move it.
  if (row_.size() < length + formLen) row_.resize(length + formLen);
  std::memcpy(row_.data(), record, length);
  out->pos = pos;
  out->ver = ver;
  out->record = row_.data();
  out->length = length;
  if (form != nullptr) {
    if (formLen > 0) std::memcpy(row_.data() + length, form->data, formLen);
    out->key = row_.data() + length;
    out->keySize = formLen;
    out->dup = form->dup;
  } else {
    out->key = nullptr;
    out->keySize = 0;
    out->dup = 0;
  }
}

void RowBuffer::AddForm(const std::string &form, RowView *out) {
  // Growing keeps the record's bytes but may move them, which is why out->record is set again
  // below.
  if (row_.size() < out->length + form.size()) row_.resize(out->length + form.size());
  if (!form.empty()) std::memcpy(row_.data() + out->length, form.data(), form.size());
  out->record = row_.data();
  out->key = row_.data() + out->length;
  out->keySize = form.size();
}

void RowBuffer::TakeFixed(const FileSpec &spec, const uint8_t *record, RowView *out) {
  if (row_.size() < spec.recordLength) row_.resize(spec.recordLength);
  std::memcpy(row_.data(), record, spec.recordLength);
  out->record = row_.data();
  out->length = spec.recordLength;
}

void PutRunRow(uint8_t *at, const FileSpec &spec, std::size_t key, const RowHeader &head, const uint8_t *record,
               const void *form) {
  std::memcpy(at, &head, sizeof head);
  std::memcpy(at + sizeof head, record, static_cast<std::size_t>(head.length));
  // The form's place ignores the record's length: with a longest record of 100, one of 60 leaves
  // 40 bytes unwritten before it.
  if (form != nullptr) std::memcpy(at + sizeof head + spec.MaxRecord(), form, spec.keys[key].formLength);
}

}  // namespace korvo::recmgr
