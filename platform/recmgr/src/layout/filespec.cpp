#include "layout/filespec.h"

#include <korvo/btrcall.h>

#include "layout/bytes.h"
#include "layout/keys.h"

namespace korvo::recmgr {
namespace {

// The free-space thresholds mean nothing to storages that reuse space by
// themselves: accepted, and Stat hands them back.
constexpr uint16_t kKnownFileFlags = BFILE_VARIABLE_LENGTH | BFILE_BLANK_TRUNCATION | BFILE_COMPRESSED |
                                     BFILE_FREE_SPACE_10 | BFILE_FREE_SPACE_20;
constexpr uint16_t kKnownFlags = BKEY_DUPLICATES | BKEY_MODIFIABLE | BKEY_BINARY | BKEY_SEGMENTED |
                                 BKEY_DESCENDING | BKEY_EXTENDED_TYPE | BKEY_CASE_INSENSITIVE |
                                 BKEY_MANUAL_NUMBER | BKEY_NULL | BKEY_ALT_COLLATION | BKEY_MANUAL_NULL;
// What every segment of a key must say alike.
constexpr uint16_t kKeyWideFlags = BKEY_DUPLICATES | BKEY_MODIFIABLE | BKEY_MANUAL_NUMBER | BKEY_NULL | BKEY_MANUAL_NULL;

bool UsesCollation(const KeyDef &key) {
  for (const Segment &seg : key.segments)
    if (seg.collation) return true;
  return false;
}

// Marks the segments that collate: their sequence comes after the last
// segment, and they take it once it is read.
const Collation &Pending() {
  static const Collation pending = std::make_shared<const std::string>();
  return pending;
}

// The sequence at buf[at, len): 22 when the buffer ends before it, 48 when
// it is none.
int16_t ReadCollation(const uint8_t *buf, std::size_t len, std::size_t at, Collation *out) {
  if (len < at || len - at < BCOLLATION_SIZE) return BSTATUS_DATA_BUFFER;
  if (buf[at] != BCOLLATION_SIGNATURE) return BSTATUS_COLLATION;
  *out = std::make_shared<const std::string>(reinterpret_cast<const char *>(buf) + at, BCOLLATION_SIZE);
  return BSTATUS_SUCCESS;
}

void TakeCollation(KeyDef *key, const Collation &collation) {
  for (Segment &seg : key->segments)
    if (seg.collation) seg.collation = collation;
}

// Parses the segments of one key from buf[*at, len), moving *at past them.
// *manual is the number BKEY_MANUAL_NUMBER gives it, or -1 without.
// Collating segments hold Pending() until the caller reads the sequence.
int16_t ParseKey(const uint8_t *buf, std::size_t len, std::size_t *at, uint16_t recordLength, KeyDef *out,
                 int *manual) {
  const std::size_t from = *at;
  KeyDef key;
  bool more = true;
  bool first = true;
  uint16_t keyFlags = 0;
  int number = -1;
  unsigned total = 0;
  while (more) {
    if (len - *at < BSPEC_SEGMENT_SIZE) return BSTATUS_DATA_BUFFER;
    const uint8_t *s = buf + *at;
    *at += BSPEC_SEGMENT_SIZE;
    const uint16_t position = LoadLE16(s + 0);
    const uint16_t length = LoadLE16(s + 2);
    const uint16_t flags = LoadLE16(s + 4);
    const uint8_t extType = s[10];
    more = (flags & BKEY_SEGMENTED) != 0;

    if (flags & ~kKnownFlags) return BSTATUS_INCONSISTENT_FLAGS;
    if ((flags & BKEY_NULL) && (flags & BKEY_MANUAL_NULL)) return BSTATUS_INCONSISTENT_FLAGS;
    const uint16_t keyWide = flags & kKeyWideFlags;
    const int given = (flags & BKEY_MANUAL_NUMBER) != 0 ? s[BSEG_MANUAL_KEY] : -1;
    if (first) {
      keyFlags = keyWide;
      number = given;
    } else if (keyWide != keyFlags || given != number) {
      return BSTATUS_INCONSISTENT_FLAGS;  // segments of one key disagree
    }

    Segment seg;
    if (flags & BKEY_EXTENDED_TYPE) {
      if (!IsKeyType(extType)) return BSTATUS_KEY_TYPE;
      seg.type = static_cast<KeyType>(extType);
    } else {
      // Without an extended type the binary flag picks unsigned binary.
      seg.type = (flags & BKEY_BINARY) ? KeyType::Unsigned : KeyType::String;
    }
    seg.descending = (flags & BKEY_DESCENDING) != 0;
    seg.caseInsensitive = (flags & BKEY_CASE_INSENSITIVE) != 0;
    const bool collated = (flags & BKEY_ALT_COLLATION) != 0;
    if ((seg.caseInsensitive || collated) && !IsTextType(seg.type)) return BSTATUS_KEY_TYPE;
    if (seg.caseInsensitive && collated) return BSTATUS_INCONSISTENT_FLAGS;
    // One sequence a file: it is number 0.
    if (collated && s[BSEG_COLLATION] != 0) return BSTATUS_COLLATION;
    if (collated) seg.collation = Pending();
    seg.nullValue = s[BSEG_NULL_VALUE];

    if (length == 0) return BSTATUS_KEY_LENGTH;
    if (position == 0 || unsigned{position} - 1 + length > recordLength)
      return BSTATUS_KEY_POSITION;
    if (!TypeAllowsLength(seg.type, length)) return BSTATUS_KEY_LENGTH;
    total += length;
    if (total > KORVO_MAX_KEY_LENGTH) return BSTATUS_KEY_LENGTH;

    seg.offset = static_cast<uint16_t>(position - 1);
    seg.length = length;
    key.segments.push_back(seg);
    first = false;
  }
  key.duplicates = (keyFlags & BKEY_DUPLICATES) != 0;
  key.modifiable = (keyFlags & BKEY_MODIFIABLE) != 0;
  key.null = (keyFlags & BKEY_NULL) ? NullKey::All : (keyFlags & BKEY_MANUAL_NULL) ? NullKey::Any : NullKey::None;
  key.length = static_cast<uint16_t>(total);
  for (const Segment &seg : key.segments) key.formLength = static_cast<uint16_t>(key.formLength + FormWidth(seg));
  for (const Segment &seg : key.segments) {
    // An autoincrement value must stand alone and be unique.
    if (seg.type == KeyType::AutoIncrement && (key.segments.size() != 1 || key.duplicates))
      return BSTATUS_INCONSISTENT_FLAGS;
  }
  key.raw.assign(reinterpret_cast<const char *>(buf) + from, *at - from);
  auto *raw = reinterpret_cast<uint8_t *>(key.raw.data());
  for (std::size_t seg = 0; seg < key.raw.size(); seg += BSPEC_SEGMENT_SIZE) {
    StoreLE32(raw + seg + BSEG_DISTINCT, 0);
    StoreLE16(raw + seg + BSEG_RESERVED, 0);
    // The number is where the key stands, not part of it: RebuildRaw writes it.
    StoreLE16(raw + seg + BSEG_FLAGS, static_cast<uint16_t>(LoadLE16(raw + seg + BSEG_FLAGS) & ~BKEY_MANUAL_NUMBER));
    raw[seg + BSEG_MANUAL_KEY] = 0;
  }
  *out = std::move(key);
  *manual = number;
  return BSTATUS_SUCCESS;
}

}  // namespace

bool IsKeyType(uint8_t code) {
  switch (static_cast<KeyType>(code)) {
    case KeyType::String: case KeyType::Integer: case KeyType::Float: case KeyType::Date:
    case KeyType::Time: case KeyType::Decimal: case KeyType::Money: case KeyType::Logical:
    case KeyType::Numeric: case KeyType::BFloat: case KeyType::LString: case KeyType::ZString:
    case KeyType::Unsigned: case KeyType::AutoIncrement: case KeyType::NumericSts:
    case KeyType::Currency: case KeyType::Timestamp: case KeyType::WString:
    case KeyType::WZString: case KeyType::Guid:
      return true;
  }
  return false;
}

bool TypeAllowsLength(KeyType type, uint16_t n) {
  switch (type) {
    case KeyType::String: case KeyType::LString: case KeyType::ZString: return n >= 1;
    case KeyType::Integer: return n == 1 || n == 2 || n == 4 || n == 8;
    // Binary keys of any even length predate the types: kept as they were.
    case KeyType::Unsigned: return n == 1 || (n >= 2 && n % 2 == 0);
    case KeyType::AutoIncrement: return n == 2 || n == 4 || n == 8;
    case KeyType::Float: case KeyType::BFloat: return n == 4 || n == 8;
    case KeyType::Date: case KeyType::Time: return n == 4;
    case KeyType::Decimal: case KeyType::Money: case KeyType::Numeric: return n >= 1 && n <= 32;
    case KeyType::NumericSts: return n >= 2 && n <= 32;
    case KeyType::Logical: return n == 1 || n == 2;
    case KeyType::Currency: case KeyType::Timestamp: return n == 8;
    case KeyType::WString: case KeyType::WZString: return n >= 2 && n <= 254 && n % 2 == 0;
    case KeyType::Guid: return n == 16;
  }
  return false;
}

bool IsTextType(KeyType t) {
  return t == KeyType::String || t == KeyType::LString || t == KeyType::ZString || t == KeyType::WString ||
         t == KeyType::WZString;
}

std::size_t FileSpec::KeyCount() const {
  std::size_t n = 0;
  for (const KeyDef &k : keys) n += k.present() ? 1 : 0;
  return n;
}

std::size_t FileSpec::MaxRecord() const { return variable ? KORVO_MAX_RECORD_LENGTH : recordLength; }

std::size_t FileSpec::SegmentCount() const {
  std::size_t n = 0;
  for (const KeyDef &k : keys) n += k.segments.size();
  return n;
}

int16_t ParseFileSpec(const uint8_t *buf, std::size_t len, FileSpec *out) {
  if (buf == nullptr || len < BSPEC_FILE_SIZE) return BSTATUS_DATA_BUFFER;
  FileSpec spec;
  spec.recordLength = LoadLE16(buf + 0);
  spec.pageSize = LoadLE16(buf + 2);
  const uint16_t keyCount = LoadLE16(buf + 4);
  const uint16_t fileFlags = LoadLE16(buf + 10);

  if (spec.pageSize < 512 || spec.pageSize > 4096 || spec.pageSize % 512 != 0)
    return BSTATUS_PAGE_SIZE;
  if (keyCount > KORVO_MAX_KEYS) return BSTATUS_NUMBER_OF_KEYS;
  if (spec.recordLength == 0) return BSTATUS_RECORD_LENGTH;
  if ((fileFlags & ~kKnownFileFlags) != 0) return BSTATUS_INCONSISTENT_FLAGS;
  spec.variable = (fileFlags & BFILE_VARIABLE_LENGTH) != 0;
  spec.blankTruncation = (fileFlags & BFILE_BLANK_TRUNCATION) != 0;
  spec.compressed = (fileFlags & BFILE_COMPRESSED) != 0;
  // Blanks are cut from the variable part: a fixed-length record has none.
  if (spec.blankTruncation && !spec.variable) return BSTATUS_INCONSISTENT_FLAGS;
  if (spec.variable && spec.recordLength > KORVO_MAX_RECORD_LENGTH) return BSTATUS_RECORD_LENGTH;

  // Keys come in the order of their numbers: one without a manual number
  // takes the number after the key before it.
  std::size_t at = BSPEC_FILE_SIZE;
  for (uint16_t k = 0; k < keyCount; ++k) {
    KeyDef key;
    int manual = -1;
    if (const int16_t st = ParseKey(buf, len, &at, spec.recordLength, &key, &manual)) return st;
    const std::size_t number = manual >= 0 ? static_cast<std::size_t>(manual) : spec.keys.size();
    if (number < spec.keys.size() || number >= KORVO_MAX_KEYS) return BSTATUS_INVALID_KEY;
    spec.keys.resize(number);
    spec.keys.push_back(std::move(key));
  }
  bool collates = false;
  for (const KeyDef &key : spec.keys) collates = collates || UsesCollation(key);
  if (collates) {
    Collation collation;
    if (const int16_t st = ReadCollation(buf, len, at, &collation)) return st;
    for (KeyDef &key : spec.keys) TakeCollation(&key, collation);
  }
  // A file without keys is kept as one whose every key was dropped: key
  // 0's place stays, empty, for Create Index to fill.
  if (spec.keys.empty()) spec.keys.resize(1);

  spec.raw.assign(reinterpret_cast<const char *>(buf), BSPEC_FILE_SIZE);
  auto *raw = reinterpret_cast<uint8_t *>(spec.raw.data());
  StoreLE32(raw + 6, 0);
  StoreLE16(raw + 12, 0);
  StoreLE16(raw + 14, 0);  // preallocation means nothing to this engine
  RebuildRaw(&spec);
  *out = std::move(spec);
  return BSTATUS_SUCCESS;
}

int16_t ParseKeySpec(const FileSpec &spec, const uint8_t *buf, std::size_t len, KeyDef *out) {
  if (buf == nullptr) return BSTATUS_DATA_BUFFER;
  std::size_t at = 0;
  int manual = -1;
  if (const int16_t st = ParseKey(buf, len, &at, spec.recordLength, out, &manual)) return st;
  // A key added later takes the next free number.
  if (manual >= 0) return BSTATUS_INCONSISTENT_FLAGS;
  if (!UsesCollation(*out)) return BSTATUS_SUCCESS;
  Collation collation = spec.collation();
  Collation given;
  if (collation == nullptr) {
    if (const int16_t st = ReadCollation(buf, len, at, &given)) return st;
    collation = given;
  } else if (len >= at && len - at >= BCOLLATION_SIZE && ReadCollation(buf, len, at, &given) == BSTATUS_SUCCESS &&
             *given != *collation) {
    return BSTATUS_COLLATION;  // the file has one already
  }
  TakeCollation(out, collation);
  return BSTATUS_SUCCESS;
}

int16_t ParseStoredSpec(const std::string &raw, const std::string &numbers, FileSpec *out) {
  FileSpec spec;
  if (ParseFileSpec(reinterpret_cast<const uint8_t *>(raw.data()), raw.size(), &spec) != 0 ||
      spec.raw.size() != raw.size() || !ApplyKeyNumbers(&spec, numbers))
    return BSTATUS_IO_ERROR;  // ours, but the file specification is damaged
  RebuildRaw(&spec);
  *out = std::move(spec);
  return BSTATUS_SUCCESS;
}

std::string KeyNumbers(const FileSpec &spec) {
  std::string numbers;
  bool inOrder = true;
  for (std::size_t k = 0; k < spec.keys.size(); ++k) {
    if (!spec.keys[k].present()) {
      inOrder = false;
      continue;
    }
    numbers += static_cast<char>(k);
  }
  return inOrder ? std::string() : numbers;
}

bool ApplyKeyNumbers(FileSpec *spec, const std::string &numbers) {
  if (numbers.empty()) return true;
  if (numbers.size() != spec->KeyCount()) return false;
  std::vector<KeyDef> placed;
  std::size_t i = 0;
  for (KeyDef &key : spec->keys) {
    if (!key.present()) continue;
    const auto number = static_cast<std::size_t>(static_cast<uint8_t>(numbers[i++]));
    // Ascending, each below the most keys a file may have.
    if (number >= KORVO_MAX_KEYS || number < placed.size()) return false;
    placed.resize(number + 1);
    placed[number] = std::move(key);
  }
  spec->keys = std::move(placed);
  return true;
}

void RebuildRaw(FileSpec *spec) {
  // Where the numbers are not 0, 1, 2, ... the segments say they are given:
  // Stat's answer then makes the same keys at the same numbers as Create's.
  const bool manual = !KeyNumbers(*spec).empty();
  std::string raw = spec->raw.substr(0, BSPEC_FILE_SIZE);
  for (std::size_t k = 0; k < spec->keys.size(); ++k) {
    std::string segs = spec->keys[k].raw;
    auto *seg = reinterpret_cast<uint8_t *>(segs.data());
    for (std::size_t at = 0; at < segs.size(); at += BSPEC_SEGMENT_SIZE) {
      seg[at + BSEG_MANUAL_KEY] = static_cast<uint8_t>(k);
      if (manual) StoreLE16(seg + at + BSEG_FLAGS, static_cast<uint16_t>(LoadLE16(seg + at + BSEG_FLAGS) | BKEY_MANUAL_NUMBER));
    }
    raw += segs;
  }
  if (const Collation collation = spec->collation()) raw += *collation;
  StoreLE16(reinterpret_cast<uint8_t *>(raw.data()) + BSPEC_KEY_COUNT, static_cast<uint16_t>(spec->KeyCount()));
  spec->raw = std::move(raw);
}

FileSpec WithKey(const FileSpec &spec, std::size_t number, const KeyDef &key) {
  FileSpec next = spec;
  if (next.keys.size() <= number) next.keys.resize(number + 1);
  next.keys[number] = key;
  RebuildRaw(&next);
  return next;
}

FileSpec WithoutKey(const FileSpec &spec, std::size_t number) {
  FileSpec next = spec;
  next.keys[number] = KeyDef{};
  while (next.keys.size() > 1 && !next.keys.back().present()) next.keys.pop_back();
  RebuildRaw(&next);
  return next;
}

}  // namespace korvo::recmgr
