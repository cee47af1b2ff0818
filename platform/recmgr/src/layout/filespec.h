// The file specification: what Create is given and Stat hands back, parsed
// into the shape the engine works with.
#ifndef KORVO_RECMGR_LAYOUT_FILESPEC_H
#define KORVO_RECMGR_LAYOUT_FILESPEC_H

#include <korvo/btrcall.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvo::recmgr {

enum class KeyType : uint8_t {
  String = 0,
  Integer = 1,
  Float = 2,
  Date = 3,
  Time = 4,
  Decimal = 5,
  Money = 6,
  Logical = 7,
  Numeric = 8,
  BFloat = 9,
  LString = 10,
  ZString = 11,
  Unsigned = 14,
  AutoIncrement = 15,
  NumericSts = 17,
  Currency = 19,
  Timestamp = 20,
  WString = 25,
  WZString = 26,
  Guid = 27,
};

// Whether `code` names a key type, and whether that type's values may be
// `length` bytes long (Create's 49 and 29, the extended reads' 62).
bool IsKeyType(uint8_t code);
bool TypeAllowsLength(KeyType type, uint16_t length);
// The types whose letters case-insensitive segments fold.
bool IsTextType(KeyType type);

// A file's alternate collating sequence as Create was given it: the
// signature byte, an 8-byte name, then each byte value's weight.
using Collation = std::shared_ptr<const std::string>;
inline const uint8_t *CollationWeights(const Collation &c) {
  return reinterpret_cast<const uint8_t *>(c->data()) + BCOLLATION_WEIGHTS;
}

struct Segment {
  uint16_t offset = 0;  // 0-based position in the record
  uint16_t length = 0;
  KeyType type = KeyType::String;
  bool descending = false;
  bool caseInsensitive = false;
  // The file's sequence, for a segment with BKEY_ALT_COLLATION; else null.
  Collation collation;
  uint8_t nullValue = 0;  // BSEG_NULL_VALUE: the byte a null segment consists of
};

// Which records a key leaves out: none, those whose every segment is null
// (BKEY_NULL), those with any null segment (BKEY_MANUAL_NULL).
enum class NullKey : uint8_t { None, All, Any };

struct KeyDef {
  std::vector<Segment> segments;
  bool duplicates = false;
  bool modifiable = false;
  NullKey null = NullKey::None;
  uint16_t length = 0;  // sum of the segment lengths: the key value's size
  // The size of the key's order-preserving form (keys.h), which some types
  // make wider than their bytes.
  uint16_t formLength = 0;
  // Its segments as Create's file specification gave them, counts and reserved fields
  // zeroed: what Stat hands back for it.
  std::string raw;
  // A number whose key was dropped (Drop Index) keeps its place, empty:
  // the other keys keep their numbers.
  bool present() const { return !segments.empty(); }
  // The key collates some segment by the file's sequence: that sequence.
  Collation collation() const {
    for (const Segment &seg : segments)
      if (seg.collation) return seg.collation;
    return nullptr;
  }
  bool IsAutoIncrement() const {
    return segments.size() == 1 && segments[0].type == KeyType::AutoIncrement;
  }
};

struct FileSpec {
  uint16_t recordLength = 0;
  uint16_t pageSize = 0;
  // By key number; a dropped key's number holds an empty KeyDef.
  std::vector<KeyDef> keys;
  // The file specification as given, with the reserved and count fields zeroed:
  // Stat returns it with the counts filled in. It lists the keys there are,
  // in the order of their numbers, then the alternate collating sequence
  // while a key uses it.
  std::string raw;

  bool variable = false;  // BFILE_VARIABLE_LENGTH: records of recordLength up to MaxRecord()
  bool blankTruncation = false;  // BFILE_BLANK_TRUNCATION: trailing blanks of the variable part not kept
  bool compressed = false;       // BFILE_COMPRESSED: the storage keeps each record compressed

  std::size_t SegmentCount() const;
  std::size_t KeyCount() const;  // the keys there are
  std::size_t MaxRecord() const;  // the longest record
  bool Fits(std::size_t length) const { return length >= recordLength && length <= MaxRecord(); }
  // A record Insert and Update take: the record length, or what Fits.
  bool TakesLength(std::size_t length) const { return variable ? Fits(length) : length == recordLength; }
  // The bytes of `record` (`length` of them) the file keeps: with blank
  // truncation the variable part's trailing blanks are cut.
  std::size_t StoredLength(const uint8_t *record, std::size_t length) const {
    if (!blankTruncation) return length;
    while (length > recordLength && record[length - 1] == ' ') --length;
    return length;
  }
  // The file's alternate collating sequence, null when no key uses one.
  Collation collation() const {
    for (const KeyDef &k : keys)
      if (Collation c = k.collation()) return c;
    return nullptr;
  }
  bool HasKey(int number) const {
    return number >= 0 && static_cast<std::size_t>(number) < keys.size() && keys[static_cast<std::size_t>(number)].present();
  }
};

// Parses and validates the file specification in buf[0, len). Returns 0 and
// fills *out, or the status that names the fault (22 when the buffer ends
// before the file specification does; 24, 26, 27, 28, 29, 45, 49 for bad
// values; 48 for an alternate collating sequence that is none; 6 for manual
// key numbers that do not ascend or pass the most keys). The alternate
// collating sequence follows the last segment, and is read only when a
// segment has BKEY_ALT_COLLATION: a caller's longer buffer holds anything there.
// Keys with BKEY_MANUAL_NUMBER stand at the number their segments give.
int16_t ParseFileSpec(const uint8_t *buf, std::size_t len, FileSpec *out);

// Parses one key's segment specifications in buf[0, len) for a key added to
// the file of `spec` (Create Index), with Create's statuses; it takes the
// next free number, so a manual one gives 45. A segment with
// BKEY_ALT_COLLATION collates by the file's sequence; a file without one
// takes the sequence that follows the segments, and one that has a
// sequence refuses another there (48: one sequence a file).
int16_t ParseKeySpec(const FileSpec &spec, const uint8_t *buf, std::size_t len, KeyDef *out);

// The file specification a file keeps: its specification as stored and the
// numbers of its keys (KeyNumbers). BSTATUS_IO_ERROR when they are damaged.
int16_t ParseStoredSpec(const std::string &raw, const std::string &numbers, FileSpec *out);

// Keys added and dropped later, or given numbers on Create. The file
// specification lists the keys there are; when their numbers are not 0, 1,
// 2, ... the file also keeps the numbers, one byte per key listed (empty
// when they are 0, 1, 2, ...).
std::string KeyNumbers(const FileSpec &spec);
// Puts the keys of a parsed specification at the numbers `numbers` names;
// false when they do not fit it (a damaged file).
bool ApplyKeyNumbers(FileSpec *spec, const std::string &numbers);
// Rewrites spec->raw from the keys there are: each segment's manual key
// number byte (BSEG_MANUAL_KEY) names its key's number, so that Stat tells
// which key is which, and where the numbers are not 0, 1, 2, ... each
// segment carries BKEY_MANUAL_NUMBER as well. The collating sequence
// follows while a key uses it.
void RebuildRaw(FileSpec *spec);
// The file specification with `key` put at `number`, or with key `number`
// dropped (the trailing empty places gone), raw rebuilt.
FileSpec WithKey(const FileSpec &spec, std::size_t number, const KeyDef &key);
FileSpec WithoutKey(const FileSpec &spec, std::size_t number);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_LAYOUT_FILESPEC_H
