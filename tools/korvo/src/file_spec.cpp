/*
 * Translates between a Description and the byte layout of the record manager's file specification:
 * a file part, the segment parts key after key, then a collating table if one is used.
 * BuildFileSpec writes that order and ParseStat reads it back, both moving one offset, `at`, over
 * the segments. A key's end is marked only by the missing BKEY_SEGMENTED flag on its last segment,
 * so the order of segments carries meaning.
 */
#include "file_spec.h"

#include "errors.h"

#include <korvo/btrcall.h>

#include <algorithm>

namespace korvo::tool {
namespace {

// Low byte first. There is no bounds check: the caller must have sized the buffer beyond `at` + 1.
void Put16(std::vector<uint8_t> &out, std::size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Get16(std::span<const uint8_t> in, std::size_t at) {
  return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

uint32_t Get32(std::span<const uint8_t> in, std::size_t at) {
  return uint32_t{in[at]} | (uint32_t{in[at + 1]} << 8) | (uint32_t{in[at + 2]} << 16) |
         (uint32_t{in[at + 3]} << 24);
}

}  // namespace

std::vector<uint8_t> BuildFileSpec(const Description &d) {
  // Segments are counted before anything is written because Put16 writes in place. Two keys of one
  // and two segments need three segment parts; bytes not set below stay zero.
  std::size_t segments = 0;
  for (const KeyDesc &key : d.keys) segments += key.segments.size();
  std::vector<uint8_t> spec(BSPEC_FILE_SIZE + BSPEC_SEGMENT_SIZE * segments, 0);
  Put16(spec, BSPEC_RECORD_LENGTH, d.record_length);
  Put16(spec, BSPEC_PAGE_SIZE, d.page_size);
  Put16(spec, BSPEC_KEY_COUNT, static_cast<uint16_t>(d.keys.size()));
  Put16(spec, BSPEC_FILE_FLAGS,
        static_cast<uint16_t>((d.variable ? BFILE_VARIABLE_LENGTH : 0) | (d.compressed ? BFILE_COMPRESSED : 0) |
                              (d.blank_truncation ? BFILE_BLANK_TRUNCATION : 0)));
  // Keys numbered 0, 1, 2, ... are so without saying; otherwise each says.
  bool numbered = false;
  // One key out of place makes all of them carry numbers: with keys 0 and 2, the second has index
  // 1 but number 2, so both are marked.
  for (std::size_t k = 0; k < d.keys.size(); ++k) numbered = numbered || d.keys[k].number != static_cast<int>(k);
  std::size_t at = BSPEC_FILE_SIZE;
  for (const KeyDesc &key : d.keys) {
    for (std::size_t i = 0; i < key.segments.size(); ++i, at += BSPEC_SEGMENT_SIZE) {
      const SegmentDesc &s = key.segments[i];
      // Key-wide flags go on every segment: the record manager insists.
      unsigned flags = BKEY_EXTENDED_TYPE;
      if (numbered) flags |= BKEY_MANUAL_NUMBER;
      if (key.duplicates) flags |= BKEY_DUPLICATES;
      if (key.modifiable) flags |= BKEY_MODIFIABLE;
      // Set on all but a key's last segment; ParseStat reads on until it meets a segment without
      // it.
      if (i + 1 < key.segments.size()) flags |= BKEY_SEGMENTED;
      if (s.descending) flags |= BKEY_DESCENDING;
      if (s.case_insensitive) flags |= BKEY_CASE_INSENSITIVE;
      if (s.collating) flags |= BKEY_ALT_COLLATION;
      if (key.null == NullKind::All) flags |= BKEY_NULL;
      if (key.null == NullKind::Any) flags |= BKEY_MANUAL_NULL;
      spec[at + BSEG_NULL_VALUE] = s.null_value;
      // The specification counts positions from 1, the description from 0; ParseStat takes the 1
      // off again.
      Put16(spec, at + BSEG_POSITION, static_cast<uint16_t>(s.offset + 1));
      Put16(spec, at + BSEG_LENGTH, s.length);
      Put16(spec, at + BSEG_FLAGS, static_cast<uint16_t>(flags));
      spec[at + BSEG_EXTENDED_TYPE] = static_cast<uint8_t>(s.type);
      if (numbered) spec[at + BSEG_MANUAL_KEY] = static_cast<uint8_t>(key.number);
    }
  }
  if (d.collating) {
    // After the last segment: the record manager reads it for the segments that collate.
    spec.push_back(BCOLLATION_SIGNATURE);
    std::string name = d.collating->name;
    // Pads a short name with zeros and cuts a long one, so that the weights after it start at a
    // fixed place.
    name.resize(BCOLLATION_WEIGHTS - BCOLLATION_NAME, '\0');
    spec.insert(spec.end(), name.begin(), name.end());
    spec.insert(spec.end(), d.collating->weights.begin(), d.collating->weights.end());
  }
  return spec;
}

FileStat ParseStat(std::span<const uint8_t> spec) {
  const auto broken = [] { return ToolError("the record manager's Stat answer is incomplete"); };
  if (spec.size() < BSPEC_FILE_SIZE) throw broken();
  FileStat stat;
  stat.layout.record_length = Get16(spec, BSPEC_RECORD_LENGTH);
  stat.layout.page_size = Get16(spec, BSPEC_PAGE_SIZE);
  const uint16_t key_count = Get16(spec, BSPEC_KEY_COUNT);
  stat.record_count = Get32(spec, BSPEC_RECORD_COUNT);
  const uint16_t fileFlags = Get16(spec, BSPEC_FILE_FLAGS);
  if (fileFlags & BFILE_VARIABLE_LENGTH) stat.layout.variable = VariableDesc{};
  stat.layout.compressed = (fileFlags & BFILE_COMPRESSED) != 0;
  stat.layout.blank_truncation = (fileFlags & BFILE_BLANK_TRUNCATION) != 0;
  std::size_t at = BSPEC_FILE_SIZE;
  bool collates = false;
  for (uint16_t k = 0; k < key_count; ++k) {
    KeyDesc key;
    bool more = true;
    while (more) {
      // `at` moves on only after this check has passed, so it stays within the buffer and the
      // unsigned subtraction cannot wrap.
      if (spec.size() - at < BSPEC_SEGMENT_SIZE) throw broken();
      const uint16_t flags = Get16(spec, at + BSEG_FLAGS);
      // Key-wide values come from the first segment alone. This gives distinct_values and
      // key_numbers one entry per key, in step with layout.keys. Should both null flags be set,
      // BKEY_NULL wins.
      if (key.segments.empty()) {
        key.duplicates = (flags & BKEY_DUPLICATES) != 0;
        key.modifiable = (flags & BKEY_MODIFIABLE) != 0;
        key.null = (flags & BKEY_NULL) ? NullKind::All : (flags & BKEY_MANUAL_NULL) ? NullKind::Any : NullKind::None;
        stat.distinct_values.push_back(Get32(spec, at + BSEG_DISTINCT));
        stat.key_numbers.push_back(spec[at + BSEG_MANUAL_KEY]);
      }
      SegmentDesc s;
      s.offset = static_cast<uint16_t>(Get16(spec, at + BSEG_POSITION) - 1);
      s.length = Get16(spec, at + BSEG_LENGTH);
      // Without an extended type the flags tell just two kinds apart, binary and character, read
      // here as unsigned and string.
      if (flags & BKEY_EXTENDED_TYPE) {
        const uint8_t code = spec[at + BSEG_EXTENDED_TYPE];
        const auto type = FieldTypeFromCode(code);
        if (!type) throw ToolError("the file has a key of type " + std::to_string(code) +
                                   ", which this utility does not know");
        s.type = *type;
      } else {
        s.type = (flags & BKEY_BINARY) ? FieldType::Unsigned : FieldType::String;
      }
      s.descending = (flags & BKEY_DESCENDING) != 0;
      s.case_insensitive = (flags & BKEY_CASE_INSENSITIVE) != 0;
      s.collating = (flags & BKEY_ALT_COLLATION) != 0;
      if (key.null != NullKind::None) s.null_value = spec[at + BSEG_NULL_VALUE];
      collates = collates || s.collating;
      key.segments.push_back(s);
      more = (flags & BKEY_SEGMENTED) != 0;
      at += BSPEC_SEGMENT_SIZE;
    }
    stat.layout.keys.push_back(std::move(key));
  }
  // The table is looked for only when some segment collates; `at` then stands just past the last
  // segment.
  if (collates) {
    if (spec.size() - at < BCOLLATION_SIZE) throw broken();
    CollatingDesc c;
    const auto *name = reinterpret_cast<const char *>(spec.data() + at + BCOLLATION_NAME);
    // The name ends at its first zero, or at the full width when it has none.
    c.name.assign(name, std::find(name, name + (BCOLLATION_WEIGHTS - BCOLLATION_NAME), '\0'));
    std::copy_n(spec.begin() + static_cast<std::ptrdiff_t>(at + BCOLLATION_WEIGHTS), c.weights.size(), c.weights.begin());
    stat.layout.collating = std::move(c);
  }
  // Files whose keys are numbered 0, 1, 2, ... need not name them.
  bool named = false;
  // If the number bytes are all zero, the keys are numbered by position: 0, 0, 0 becomes 0, 1, 2.
  // A single nonzero byte keeps the numbers as read, so 0, 2 stays 0, 2.
  for (std::size_t k = 0; k < stat.key_numbers.size(); ++k) named = named || stat.key_numbers[k] != 0;
  for (std::size_t k = 0; !named && k < stat.key_numbers.size(); ++k) stat.key_numbers[k] = static_cast<int>(k);
  for (std::size_t k = 0; k < stat.key_numbers.size(); ++k) stat.layout.keys[k].number = stat.key_numbers[k];
  return stat;
}

}  // namespace korvo::tool
