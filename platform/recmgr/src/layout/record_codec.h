// What a compressed file (BFILE_COMPRESSED) keeps of each record: one tag
// byte, then the record as it is (kPlain) or deflated by zlib (kDeflated).
// A record that does not shrink is kept plain, so no record grows by more
// than the tag. Both storages use it; the engine never sees it.
#ifndef KORVO_RECMGR_LAYOUT_RECORD_CODEC_H
#define KORVO_RECMGR_LAYOUT_RECORD_CODEC_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "layout/filespec.h"

namespace korvo::recmgr {

// The stored form of `record` (`length` bytes) for a file of `spec`: the
// record itself (pointed at) when the file is not compressed, else the
// packed form in *scratch.
struct StoredBytes {
  const uint8_t *data;
  std::size_t size;
};
StoredBytes PackRecord(const FileSpec &spec, const uint8_t *record, std::size_t length, std::vector<uint8_t> *scratch);

// The record a stored value holds, in *record and *length (pointing into
// `stored`, or into *scratch when it was deflated); false when it is
// damaged: an unknown tag, a stream that does not inflate, a record
// longer than the file's longest. A file not compressed stores records as
// they are.
bool UnpackRecord(const FileSpec &spec, const void *stored, std::size_t size, std::vector<uint8_t> *scratch,
                  const uint8_t **record, std::size_t *length);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_LAYOUT_RECORD_CODEC_H
