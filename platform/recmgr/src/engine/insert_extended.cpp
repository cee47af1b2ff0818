// Insert Extended: many records in one write transaction of the storage's,
// so that the whole batch costs one durable commit.
#include <korvo/btrcall.h>

#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "layout/bytes.h"

namespace korvo::recmgr {
namespace {

// Where each record of the batch lies in the data buffer: the buffer must
// hold every length and every record it announces, and room for the
// answer, before anything is written.
int16_t Frame(const uint8_t *in, uint32_t length, std::vector<std::pair<std::size_t, std::size_t>> *records) {
  if (length < 2) return BSTATUS_DATA_BUFFER;
  const std::size_t count = LoadLE16(in);
  if (count == 0 || InsertExtendedAnswer(count) > length) return BSTATUS_DATA_BUFFER;
  records->clear();
  std::size_t at = 2;
  for (std::size_t i = 0; i < count; ++i) {
    if (length - at < 2) return BSTATUS_DATA_BUFFER;
    const std::size_t bytes = LoadLE16(in + at);
    at += 2;
    if (length - at < bytes) return BSTATUS_DATA_BUFFER;
    records->emplace_back(at, bytes);
    at += bytes;
  }
  return BSTATUS_SUCCESS;
}

// A failure that leaves the records before it standing: the storage's
// transaction goes on after it (a refused value, a record of a length the
// file does not take). Any other failure is the storage's, and takes the
// whole batch back.
bool KeepsEarlier(int16_t status) { return status == BSTATUS_DUPLICATE_KEY || status == BSTATUS_DATA_BUFFER; }

}  // namespace

std::size_t InsertExtendedAnswer(std::size_t records) { return 2 + 4 * records; }

int16_t InsertExtended(Handle &h, const Call &c) {
  if (h.readOnly) return BSTATUS_ACCESS_DENIED;
  if (c.data == nullptr || c.dataLength == nullptr) return BSTATUS_DATA_BUFFER;
  Storage &f = *h.file;
  if (const int16_t st = InsertPathChecks(f, c)) return st;
  thread_local std::vector<std::pair<std::size_t, std::size_t>> records;
  auto *buffer = static_cast<uint8_t *>(c.data);
  if (const int16_t st = Frame(buffer, *c.dataLength, &records)) return st;
  // The answer overwrites the batch: the records are read from a copy.
  thread_local std::vector<uint8_t> batch;
  batch.assign(buffer, buffer + *c.dataLength);

  thread_local std::vector<uint8_t> record, last;
  thread_local KeyColumns keys, lastKeys;
  thread_local std::vector<int64_t> positions;
  positions.clear();
  WriteTxn txn(f);
  if (const int16_t st = txn.Begin()) return st;
  int16_t status = BSTATUS_SUCCESS;
  for (const auto &[at, bytes] : records) {
    const uint8_t *in = batch.data() + at;
    if (!f.spec().TakesLength(bytes)) {
      status = BSTATUS_DATA_BUFFER;
      break;
    }
    record.assign(in, in + bytes);
    int64_t pos = 0;
    int clash = -1;
    status = InsertRecord(f, record.data(), record.size(), &keys, &pos, &clash);
    if (status != BSTATUS_SUCCESS) break;
    positions.push_back(pos);
    std::swap(record, last);
    std::swap(keys, lastKeys);
  }
  if (status != BSTATUS_SUCCESS && !KeepsEarlier(status)) return status;  // the transaction rolls back
  if (!positions.empty()) {
    if (const int16_t st = txn.Commit()) return st;
  }

  StoreLE16(buffer, static_cast<uint16_t>(positions.size()));
  for (std::size_t i = 0; i < positions.size(); ++i)
    StoreLE32(buffer + 2 + 4 * i, static_cast<uint32_t>(positions[i]));
  *c.dataLength = static_cast<uint32_t>(InsertExtendedAnswer(positions.size()));
  if (positions.empty()) return status;
  for (std::size_t i = 0; i + 1 < positions.size(); ++i) Inserted(h, positions[i]);
  PlaceInserted(h, c, last.data(), lastKeys, positions.back());
  return status;
}

}  // namespace korvo::recmgr
