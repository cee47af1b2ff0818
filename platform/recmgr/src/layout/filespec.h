// The file specification: what Create is given and Stat hands back, parsed
// into the shape the engine works with.
#ifndef KORVO_RECMGR_LAYOUT_FILESPEC_H
#define KORVO_RECMGR_LAYOUT_FILESPEC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::recmgr {

enum class KeyType : uint8_t {
  String = 0,
  Integer = 1,
  LString = 10,
  ZString = 11,
  Unsigned = 14,
  AutoIncrement = 15,
};

struct Segment {
  uint16_t offset = 0;  // 0-based position in the record
  uint16_t length = 0;
  KeyType type = KeyType::String;
  bool descending = false;
  bool caseInsensitive = false;
};

struct KeyDef {
  std::vector<Segment> segments;
  bool duplicates = false;
  bool modifiable = false;
  uint16_t length = 0;  // sum of the segment lengths: the key value's size
  bool IsAutoIncrement() const {
    return segments.size() == 1 && segments[0].type == KeyType::AutoIncrement;
  }
};

struct FileSpec {
  uint16_t recordLength = 0;
  uint16_t pageSize = 0;
  std::vector<KeyDef> keys;
  // The file specification as given, with the reserved and count fields zeroed:
  // Stat returns it with the counts filled in.
  std::string raw;

  std::size_t SegmentCount() const;
};

// Parses and validates the file specification in buf[0, len). Returns 0 and
// fills *out, or the status that names the fault (22 when the buffer ends
// before the file specification does; 24, 26, 27, 28, 29, 45, 49 for bad values).
int16_t ParseFileSpec(const uint8_t *buf, std::size_t len, FileSpec *out);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_LAYOUT_FILESPEC_H
