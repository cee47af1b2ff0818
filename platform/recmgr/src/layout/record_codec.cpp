/*
 * Converts records to their stored form and back, tagging them only when the file's specification
 * asks for compression. Both directions must see the same setting, since untagged bytes don't show
 * which it was. Results may point into the caller's input or scratch, so both must outlive them.
 */
#include "layout/record_codec.h"

#include <zlib.h>

#include <cstring>

namespace korvo::recmgr {
namespace {

constexpr uint8_t kPlain = 0;
constexpr uint8_t kDeflated = 1;

}  // namespace

StoredBytes PackRecord(const FileSpec &spec, const uint8_t *record, std::size_t length, std::vector<uint8_t> *scratch) {
  if (!spec.compressed) return {record, length};
  uLongf room = compressBound(static_cast<uLong>(length));
  scratch->resize(1 + room);
  // Level 1: most of what the best level saves on records, at a fraction of its time.
  const bool shrank = compress2(scratch->data() + 1, &room, record, static_cast<uLong>(length), 1) == Z_OK &&
                      room < length;
  // The comparison is strict: 100 bytes deflated to 99 take 100 with the tag, while 100 deflated
  // to 100 stay plain and take 101.
  if (shrank) {
    (*scratch)[0] = kDeflated;
    return {scratch->data(), 1 + static_cast<std::size_t>(room)};
  }
  scratch->resize(1 + length);
  (*scratch)[0] = kPlain;
  if (length > 0) std::memcpy(scratch->data() + 1, record, length);
  return {scratch->data(), scratch->size()};
}

bool UnpackRecord(const FileSpec &spec, const void *stored, std::size_t size, std::vector<uint8_t> *scratch,
                  const uint8_t **record, std::size_t *length) {
  const auto *p = static_cast<const uint8_t *>(stored);
  if (!spec.compressed) {
    *record = p;
    *length = size;
    return true;
  }
  if (size < 1) return false;
  if (p[0] == kPlain) {
    *record = p + 1;
    *length = size - 1;
    return true;
  }
  if (p[0] != kDeflated) return false;
  const std::size_t most = spec.MaxRecord();
  if (scratch->size() < most) scratch->resize(most);
  uLongf out = static_cast<uLongf>(most);
  // The room offered is the longest record, so a stream that inflates past it fails here instead
  // of overrunning scratch.
  if (uncompress(scratch->data(), &out, p + 1, static_cast<uLong>(size - 1)) != Z_OK) return false;
  *record = scratch->data();
  *length = out;
  return true;
}

}  // namespace korvo::recmgr
