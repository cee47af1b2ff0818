// The JSON description of a record file: its layout for Create and the
// fields that import and export move between records and CSV.
//
//   {"record_length": 120, "page_size": 512,
//    "keys": [{"number": 0, "duplicates": false, "modifiable": true,
//              "segments": [{"offset": 0, "length": 6, "type": "lstring"}]}],
//    "fields": [{"name": "Code", "offset": 0, "size": 6, "type": "lstring"},
//               {"name": "Amount", "offset": 6, "size": 6, "type": "decimal", "scale": 2}],
//    "variable": {"name": "Notes", "type": "text"},
//    "collating": "case_blind",
//    "owner": {"mode": 2}}
//
// A key with "null": "all" (or "any") leaves out the records whose every
// (or any one) segment holds only its "null" byte; a segment with
// "collating": true orders by the file's "collating" sequence, a named
// built-in or {"name": ..., "weights": [256 numbers]}; a field with "null"
// travels as an empty CSV cell when it holds only that byte.
//
// Offsets are 0-based. A description that breaks a rule is refused with a
// message that starts with the JSON path of the fault:
// "keys[1].segments[0].length: ...".
#ifndef KORVO_TOOL_DESCRIPTION_H
#define KORVO_TOOL_DESCRIPTION_H

#include "field_type.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::tool {

struct SegmentDesc {
  uint16_t offset = 0;
  uint16_t length = 0;
  FieldType type = FieldType::String;
  bool descending = false;
  bool case_insensitive = false;
  bool collating = false;   // by the description's "collating" sequence
  uint8_t null_value = 0;   // the byte a null segment holds (a key with "null")

  bool operator==(const SegmentDesc &) const = default;
};

// Which records a key leaves out: those whose every segment holds only its
// null byte ("all"), or any one segment ("any").
enum class NullKind { None, All, Any };

struct KeyDesc {
  // The key's number in the file: given, or the one after the key before
  // it (0 for the first). Numbers ascend and may leave gaps, as keys
  // dropped from a file leave them.
  int number = 0;
  bool duplicates = false;
  bool modifiable = false;
  NullKind null = NullKind::None;
  std::vector<SegmentDesc> segments;

  std::size_t Length() const;
  bool operator==(const KeyDesc &) const = default;
};

struct FieldDesc {
  std::string name;
  uint16_t offset = 0;
  uint16_t size = 0;
  FieldType type = FieldType::String;
  // Digits after the decimal point of decimal, money, numeric and
  // numeric_sts fields ("scale": 2 for 12.34); 0 for the others.
  uint8_t scale = 0;
  // Set: the field holding only this byte is no value, an empty CSV cell.
  std::optional<uint8_t> null;

  bool operator==(const FieldDesc &) const = default;
};

// The variable part of a file of variable-length records: the bytes after
// the fixed record, moved as one more field. Text is Windows-1252 like the
// other text fields; bytes travel in CSV as hexadecimal digits.
struct VariableDesc {
  enum class Kind { Bytes, Text };
  std::string name;  // empty in a layout read from Stat, which has no names
  Kind kind = Kind::Bytes;

  bool operator==(const VariableDesc &) const = default;
};

// The file's alternate collating sequence: a name of up to 8 bytes and each
// byte value's weight.
struct CollatingDesc {
  std::string name;
  std::array<uint8_t, 256> weights{};

  bool operator==(const CollatingDesc &) const = default;
};

// The built-in sequence "case_blind": Windows-1252 letters weigh as their
// capitals.
CollatingDesc CaseBlindCollating();

// The layout part is what the record manager stores; `fields` lives only in
// the stored description.
struct Description {
  static constexpr uint16_t kDefaultPageSize = 4096;

  uint16_t record_length = 0;
  uint16_t page_size = kDefaultPageSize;
  std::vector<KeyDesc> keys;
  std::vector<FieldDesc> fields;  // empty: none given
  // Set: the records are variable-length (the file flag), record_length
  // being their fixed part.
  std::optional<VariableDesc> variable;
  // Create only: the owner's access mode (0 to 3), -1 for none. The name
  // is never part of a description; the file keeps no description of it.
  int owner_mode = -1;
  // The file flags beside the variable part's: records kept compressed,
  // and (variable part only) its trailing blanks not kept.
  bool compressed = false;
  bool blank_truncation = false;
  // The sequence of the segments with "collating"; set only while one has it.
  std::optional<CollatingDesc> collating;

  bool operator==(const Description &) const = default;
  bool SameLayout(const Description &other) const {
    return record_length == other.record_length && page_size == other.page_size &&
           keys == other.keys && variable.has_value() == other.variable.has_value() &&
           compressed == other.compressed && blank_truncation == other.blank_truncation &&
           collating == other.collating;
  }
};

// Thrown for a description that cannot be used; what() is "path: message"
// (or "line L, column C: ..." for text that is not JSON).
class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks every rule and returns the description. `page_size` may be left
// out (4096), and so may the booleans (false) and `fields`.
Description ParseDescription(const nlohmann::ordered_json &json);
Description ParseDescriptionText(std::string_view text);

// Every member written out, in the order of the example above; parsing it
// gives back the same description.
nlohmann::ordered_json DescriptionToJson(const Description &description);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_DESCRIPTION_H
