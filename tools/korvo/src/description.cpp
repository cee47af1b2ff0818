/*
 * Turns the JSON description of a record file into a checked Description, and a Description back
 * into JSON. ParseDescriptionText parses the text and hands the result to ParseDescription, which
 * passes each nested value, with its JSON path, to the parser for its kind: key, segment, field,
 * variable part or collating sequence. Each of these parsers refuses member names it does not know
 * and stops at the first broken rule by throwing through Fail. The order of steps matters:
 * record_length is read first because it bounds segments and fields, and rules that span several
 * parts run once those parts are read. Nothing is shared between calls; all state travels in
 * arguments and return values.
 */
#include "description.h"

#include "cp1252.h"
#include "errors.h"

#include <korvo/btrcall.h>

#include <algorithm>
#include <initializer_list>

namespace korvo::tool {
namespace {

using Json = nlohmann::ordered_json;

// Being [[noreturn]], it lets callers go on after a failed check without a return: Require, for
// instance, dereferences its iterator right after the test for end().
[[noreturn]] void Fail(const std::string &path, const std::string &message) {
  throw DescriptionError(path + ": " + message);
}

// An empty parent stands for the top level, so a path there is "keys" and not ".keys"; below it
// the parts join with a dot, as in "owner.mode".
std::string Member(const std::string &parent, std::string_view name) {
  return parent.empty() ? std::string(name) : parent + "." + std::string(name);
}

std::string Item(const std::string &parent, std::size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// "an integer", "a date".
std::string Article(std::string_view name) {
  // Looks only at the first letter and only at lower case, which is enough for the type names:
  // "integer" gives "an integer", "date" gives "a date".
  const bool vowel = !name.empty() && std::string_view("aeiou").find(name[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(name);
}

// A misspelt member would otherwise be ignored and its default used.
void CheckMembers(const Json &object, const std::string &path,
                  std::initializer_list<std::string_view> known) {
  for (const auto &item : object.items()) {
    if (std::find(known.begin(), known.end(), item.key()) == known.end())
      Fail(Member(path, item.key()), "unknown member");
  }
}

// The result refers into `object`, so it is valid only as long as the caller's JSON is alive and
// unchanged.
const Json &Require(const Json &object, const std::string &path, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end()) Fail(Member(path, name), "missing");
  return *it;
}

// Takes a number from min to max, both included. `range_note` is added to the range message to say
// where the limit comes from, such as the record's length.
uint64_t WholeNumber(const Json &value, const std::string &path, uint64_t min, uint64_t max,
                     const std::string &range_note = {}) {
  // Only integers pass: 6.0 is stored as floating point and is refused here, as is an integer too
  // large for 64 bits, which the JSON parser also turns into floating point.
  if (!value.is_number_integer()) Fail(path, "must be a whole number");
  const std::string range = "must be from " + std::to_string(min) + " to " +
                            std::to_string(max) + range_note;
  // The JSON parser stores integers from 0 up as unsigned and negative ones as signed. This test
  // must come before the conversion below, where -1 would wrap to a huge number. A value built in
  // code from a signed int is refused too, even when positive.
  if (!value.is_number_unsigned()) Fail(path, range);  // negative
  const auto n = value.get<uint64_t>();
  if (n < min || n > max) Fail(path, range);
  return n;
}

bool Flag(const Json &object, const std::string &path, std::string_view name) {
  const auto it = object.find(name);
  // A missing flag counts as false, but one that is present must be a real boolean: 0, "true" and
  // null are all refused.
  if (it == object.end()) return false;
  if (!it->is_boolean()) Fail(Member(path, name), "must be true or false");
  return it->get<bool>();
}

FieldType Type(const Json &object, const std::string &path) {
  const Json &value = Require(object, path, "type");
  const std::string where = Member(path, "type");
  if (!value.is_string()) Fail(where, "must be a string");
  // The match is exact, so "String" is as unknown as a misspelt name; the message lists the names
  // that would do.
  const auto type = FieldTypeFromName(value.get<std::string>());
  if (!type)
    Fail(where, "unknown type " + Quoted(value.get<std::string>()) + " (one of " +
                    std::string(FieldTypeNames()) + ")");
  return *type;
}

const Json &RequireObject(const Json &value, const std::string &path) {
  if (!value.is_object()) Fail(path, "must be an object");
  return value;
}

// Offset and length of a segment or field; the end must stay in the record.
std::pair<uint16_t, uint16_t> Span(const Json &object, const std::string &path,
                                   std::string_view length_name, uint16_t record_length) {
  const std::string note = " (the record is " + std::to_string(record_length) + " bytes)";
  // The offset may be at most the last byte of the record, so `record_length` must be at least 1
  // or the subtraction would wrap; ParseDescription sees to that. The limit also keeps the value
  // within 16 bits for the cast.
  const auto offset = static_cast<uint16_t>(WholeNumber(
      Require(object, path, "offset"), Member(path, "offset"), 0, record_length - 1u, note));
  const std::string where = Member(path, length_name);
  const auto length =
      WholeNumber(Require(object, path, length_name), where, 1, record_length, note);
  // Each number can be in range while their sum is not: in a 120-byte record, offset 118 with
  // length 6 ends at 124 and is refused, while offset 114 ends at exactly 120 and fits. The sum is
  // 64 bits wide and does not wrap as a 16-bit one could.
  if (offset + length > record_length)
    Fail(where, "offset " + std::to_string(offset) + " + " + std::string(length_name) + " " +
                    std::to_string(length) + " ends past the record (" +
                    std::to_string(record_length) + " bytes)");
  return {offset, static_cast<uint16_t>(length)};
}

uint8_t ByteValue(const Json &value, const std::string &path) {
  return static_cast<uint8_t>(WholeNumber(value, path, 0, 255));
}

// `nullable`: the segment's key leaves out null records.
SegmentDesc ParseSegment(const Json &json, const std::string &path, uint16_t record_length, bool nullable) {
  RequireObject(json, path);
  CheckMembers(json, path, {"offset", "length", "type", "descending", "case_insensitive", "collating", "null"});
  SegmentDesc seg;
  std::tie(seg.offset, seg.length) = Span(json, path, "length", record_length);
  seg.type = Type(json, path);
  // Which lengths fit depends on the type, so this waits until both are read. Segments and fields
  // have separate rules: an unsigned segment may be 6 bytes long, an unsigned field may not.
  if (!SegmentLengthFits(seg.type, seg.length))
    Fail(Member(path, "length"), Article(FieldTypeName(seg.type)) + " segment is " +
                                     std::string(AllowedLengths(seg.type, true)) + " bytes");
  seg.descending = Flag(json, path, "descending");
  seg.case_insensitive = Flag(json, path, "case_insensitive");
  // Folding case has a meaning only for characters, so number, date and other non-text types are
  // refused instead of having the flag ignored.
  if (seg.case_insensitive && !IsText(seg.type) && !IsWideText(seg.type))
    Fail(Member(path, "case_insensitive"), "only string, lstring, zstring, wstring and wzstring segments have it");
  seg.collating = Flag(json, path, "collating");
  if (seg.collating && !IsText(seg.type) && !IsWideText(seg.type))
    Fail(Member(path, "collating"), "only string, lstring, zstring, wstring and wzstring segments have it");
  // Both flags would set the order of the same characters, so one segment may carry only one of
  // them.
  if (seg.collating && seg.case_insensitive)
    Fail(Member(path, "collating"), "a segment orders by its sequence or case-insensitively, not both");
  if (const auto it = json.find("null"); it != json.end()) {
    // A null byte on a segment whose key has no "null" would have no effect, so it is refused. In
    // a nullable key it may be left out, and null_value then stays 0.
    if (!nullable) Fail(Member(path, "null"), "only the segments of a key with \"null\" have one");
    seg.null_value = ByteValue(*it, Member(path, "null"));
  }
  return seg;
}

// `next` is the lowest number the key may have: the one after the key before it.
KeyDesc ParseKey(const Json &json, const std::string &path, uint16_t record_length, int next) {
  RequireObject(json, path);
  CheckMembers(json, path, {"number", "duplicates", "modifiable", "null", "segments"});
  KeyDesc key;
  // Without a "number" the key takes the next free one: after keys 0 and 3 that is 4. A given
  // number may skip ahead but not go back, which keeps the numbers ascending and free of
  // duplicates.
  key.number = next;
  if (const auto it = json.find("number"); it != json.end()) {
    const std::string note = next == 0 ? std::string() : ", above the number of the key before it";
    key.number = static_cast<int>(
        WholeNumber(*it, Member(path, "number"), static_cast<uint64_t>(next), KORVO_MAX_KEYS - 1, note));
  }
  key.duplicates = Flag(json, path, "duplicates");
  key.modifiable = Flag(json, path, "modifiable");
  // Must be read before the segments, because ParseSegment needs to know whether a "null" byte is
  // allowed there.
  if (const auto it = json.find("null"); it != json.end()) {
    // Comparing JSON with a string is simply false for a value of another type, so true or 1 ends
    // in the same message as a wrong word.
    if (*it == "all")
      key.null = NullKind::All;
    else if (*it == "any")
      key.null = NullKind::Any;
    else
      Fail(Member(path, "null"), "must be \"all\" (every segment null) or \"any\" (any one)");
  }
  const std::string seg_path = Member(path, "segments");
  const Json &segments = Require(json, path, "segments");
  if (!segments.is_array() || segments.empty()) Fail(seg_path, "must be a non-empty array");
  for (std::size_t i = 0; i < segments.size(); ++i)
    key.segments.push_back(ParseSegment(segments[i], Item(seg_path, i), record_length, key.null != NullKind::None));
  // A second pass, since the rule depends on how many segments the key has in all. An
  // autoincrement segment must stand alone, and its key may not allow duplicates.
  for (std::size_t i = 0; i < key.segments.size(); ++i) {
    if (key.segments[i].type != FieldType::Autoincrement) continue;
    if (key.segments.size() != 1)
      Fail(Member(Item(seg_path, i), "type"), "an autoincrement segment must be its key's only one");
    if (key.duplicates) Fail(Member(path, "duplicates"), "an autoincrement key is unique");
  }
  // The limit holds for the sum of the segment lengths: segments of 100 and 60 bytes make a key of
  // 160.
  if (key.Length() > KORVO_MAX_KEY_LENGTH)
    Fail(seg_path, "the key is " + std::to_string(key.Length()) + " bytes long, at most " +
                       std::to_string(KORVO_MAX_KEY_LENGTH));
  return key;
}

FieldDesc ParseField(const Json &json, const std::string &path, uint16_t record_length) {
  RequireObject(json, path);
  CheckMembers(json, path, {"name", "offset", "size", "type", "scale", "null"});
  FieldDesc field;
  const Json &name = Require(json, path, "name");
  if (!name.is_string() || name.get<std::string>().empty())
    Fail(Member(path, "name"), "must be a non-empty string");
  field.name = name.get<std::string>();
  std::tie(field.offset, field.size) = Span(json, path, "size", record_length);
  field.type = Type(json, path);
  // Besides refusing sizes the type cannot have, this protects DigitCount below, which subtracts 1
  // for some types and must not be given a size of 0.
  if (!FieldSizeFits(field.type, field.size))
    Fail(Member(path, "size"), Article(FieldTypeName(field.type)) + " field is " +
                                   std::string(AllowedLengths(field.type, false)) + " bytes");
  if (const auto it = json.find("scale"); it != json.end()) {
    if (!HasScale(field.type))
      Fail(Member(path, "scale"), "only decimal, money, numeric and numeric_sts fields have one");
    // The scale may use up all the digits but no more: a decimal field of 6 bytes holds 11, so its
    // scale runs from 0 to 11.
    const std::size_t digits = DigitCount(field.type, field.size);
    field.scale = static_cast<uint8_t>(WholeNumber(*it, Member(path, "scale"), 0, digits,
                                                   " (the field holds " + std::to_string(digits) + " digits)"));
  }
  // Left unset when the member is missing, which differs from a null byte of 0: only a set value
  // makes a field of such bytes count as empty.
  if (const auto it = json.find("null"); it != json.end()) field.null = ByteValue(*it, Member(path, "null"));
  return field;
}

// Compares every pair of fields once and blames the later one. Gaps between fields are allowed;
// shared names and shared bytes are not.
void CheckFieldsApart(const std::vector<FieldDesc> &fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const std::string path = Item("fields", i);
      if (fields[i].name == fields[j].name)
        Fail(Member(path, "name"), Quoted(fields[i].name) + " is the name of " + Item("fields", j));
      // Ends are exclusive, so neighbours may touch: offset 0 with size 6 ends at 6, and a field
      // at offset 6 is apart from it, while one at offset 5 overlaps.
      const bool apart = fields[i].offset + fields[i].size <= fields[j].offset ||
                         fields[j].offset + fields[j].size <= fields[i].offset;
      if (!apart)
        Fail(Member(path, "offset"), "overlaps " + Item("fields", j) + " " + Quoted(fields[j].name));
    }
  }
}

VariableDesc ParseVariable(const Json &json, const std::vector<FieldDesc> &fields) {
  RequireObject(json, "variable");
  CheckMembers(json, "variable", {"name", "type"});
  VariableDesc v;
  const Json &name = Require(json, "variable", "name");
  if (!name.is_string() || name.get<std::string>().empty())
    Fail("variable.name", "must be a non-empty string");
  v.name = name.get<std::string>();
  // The variable part travels as one more field, so its name must differ from those of the fixed
  // fields. That is why the fields have to be parsed first.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == v.name) Fail("variable.name", Quoted(v.name) + " is the name of " + Item("fields", i));
  const Json &kind = Require(json, "variable", "type");
  if (kind == "text")
    v.kind = VariableDesc::Kind::Text;
  else if (kind == "bytes")
    v.kind = VariableDesc::Kind::Bytes;
  else
    Fail("variable.type", "must be \"text\" or \"bytes\"");
  return v;
}

constexpr std::string_view kCaseBlind = "case_blind";

CollatingDesc ParseCollating(const Json &json) {
  // The built-in name is tried first; any other string then fails the object test below, and the
  // message offers both forms.
  if (json == kCaseBlind) return CaseBlindCollating();
  if (!json.is_object())
    Fail("collating", "must be \"" + std::string(kCaseBlind) + "\" or an object of \"name\" and \"weights\"");
  CheckMembers(json, "collating", {"name", "weights"});
  CollatingDesc c;
  const Json &name = Require(json, "collating", "name");
  if (!name.is_string()) Fail("collating.name", "must be a string");
  try {
    // Converted before the length is checked, because the limit counts Windows-1252 bytes, one for
    // each character: an accented letter counts once although it takes two bytes in UTF-8.
    c.name = Utf8ToCp1252(name.get<std::string>());
  } catch (const ValueError &e) {
    // The converter's message says only what is wrong with the value; the path is added here, and
    // the error becomes a DescriptionError like the others.
    Fail("collating.name", e.what());
  }
  if (c.name.size() > 8 || c.name.find('\0') != std::string::npos)
    Fail("collating.name", "must be at most 8 characters, none of them U+0000");
  const Json &weights = Require(json, "collating", "weights");
  if (!weights.is_array() || weights.size() != c.weights.size())
    Fail("collating.weights", "must be an array of 256 weights, one for each byte value");
  for (std::size_t i = 0; i < c.weights.size(); ++i) c.weights[i] = ByteValue(weights[i], Item("collating.weights", i));
  return c;
}

// A sequence exactly when a segment orders by it.
void CheckCollating(const Description &d) {
  // Checks both directions: a segment that asks for a sequence needs one in the description, and a
  // sequence needs at least one segment that uses it. It can only run once the keys and the
  // sequence are both in place.
  bool used = false;
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    for (std::size_t s = 0; s < d.keys[k].segments.size(); ++s) {
      if (!d.keys[k].segments[s].collating) continue;
      used = true;
      if (!d.collating)
        Fail(Member(Item(Member(Item("keys", k), "segments"), s), "collating"),
             "the description has no \"collating\" sequence");
    }
  }
  if (d.collating && !used) Fail("collating", "no key segment orders by it (\"collating\": true)");
}

}  // namespace

// Starts from each byte weighing as itself and moves small letters onto their capitals. The name
// is part of the result and counts in comparisons, so the same weights under another name make a
// different sequence.
CollatingDesc CaseBlindCollating() {
  CollatingDesc c;
  c.name = "UPPER";
  for (int b = 0; b < 256; ++b) {
    int upper = b;
    // Small letters here lie 0x20 above their capitals: 'a' 0x61 weighs 0x41, and 0xE0 weighs
    // 0xC0. 0xF7 is the division sign, not a letter, and keeps its own weight.
    if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) upper = b - 0x20;
    if (b == 0x9A || b == 0x9C || b == 0x9E) upper = b - 0x10;  // s caron, oe, z caron
    // Its capital lies outside the regular block; subtracting 0x20 would give 0xDF, the sharp s.
    if (b == 0xFF) upper = 0x9F;                                // y diaeresis
    c.weights[static_cast<std::size_t>(b)] = static_cast<uint8_t>(upper);
  }
  return c;
}

// Adds up in size_t, so many 16-bit lengths cannot wrap before the sum is held against the key
// limit.
std::size_t KeyDesc::Length() const {
  std::size_t n = 0;
  for (const SegmentDesc &s : segments) n += s.length;
  return n;
}

Description ParseDescription(const Json &json) {
  if (!json.is_object()) Fail("description", "must be a JSON object");
  CheckMembers(json, "", {"record_length", "page_size", "keys", "fields", "variable", "owner", "compressed",
                          "blank_truncation", "collating"});
  Description d;
  // The range fits uint16_t exactly, so the cast loses nothing, and the lower bound of 1 is what
  // Span relies on.
  d.record_length = static_cast<uint16_t>(
      WholeNumber(Require(json, "", "record_length"), "record_length", 1, 65535));
  if (const auto it = json.find("page_size"); it != json.end()) {
    const uint64_t size = WholeNumber(*it, "page_size", 512, 4096);
    // The range alone would let 1000 through; the remainder test leaves the eight sizes 512, 1024
    // and so on up to 4096.
    if (size % 512 != 0) Fail("page_size", "must be a multiple of 512 from 512 to 4096");
    d.page_size = static_cast<uint16_t>(size);
  }
  const Json &keys = Require(json, "", "keys");
  // No keys: a data-only file, read in physical order.
  if (!keys.is_array() || keys.size() > KORVO_MAX_KEYS)
    Fail("keys", "must be an array of 0 to " + std::to_string(KORVO_MAX_KEYS) + " keys");
  // Each key gets the number after the last one stored, so the keys must be parsed in order. The
  // argument is worked out before push_back changes the vector.
  for (std::size_t i = 0; i < keys.size(); ++i)
    d.keys.push_back(ParseKey(keys[i], Item("keys", i), d.record_length, i == 0 ? 0 : d.keys.back().number + 1));
  if (const auto it = json.find("fields"); it != json.end()) {
    if (!it->is_array()) Fail("fields", "must be an array");
    for (std::size_t i = 0; i < it->size(); ++i)
      d.fields.push_back(ParseField((*it)[i], Item("fields", i), d.record_length));
    CheckFieldsApart(d.fields);
  }
  if (const auto it = json.find("variable"); it != json.end()) {
    d.variable = ParseVariable(*it, d.fields);
    // A variable part brings a tighter limit on the fixed length than the 65535 accepted above, so
    // it is tested only when there is one.
    if (d.record_length > KORVO_MAX_RECORD_LENGTH)
      Fail("record_length", "with a variable part must be from 1 to " +
                                std::to_string(KORVO_MAX_RECORD_LENGTH) + ", the longest record in all");
  }
  // Pairs each member name with the flag it sets; a missing member leaves the flag at its default
  // of false.
  for (auto [name, flag] : {std::pair<const char *, bool *>{"compressed", &d.compressed},
                            std::pair<const char *, bool *>{"blank_truncation", &d.blank_truncation}}) {
    if (const auto it = json.find(name); it != json.end()) {
      if (!it->is_boolean()) Fail(name, "must be true or false");
      *flag = it->get<bool>();
    }
  }
  if (d.blank_truncation && !d.variable) Fail("blank_truncation", "needs a variable part (\"variable\")");
  if (const auto it = json.find("collating"); it != json.end()) d.collating = ParseCollating(*it);
  CheckCollating(d);
  // Without an "owner" the mode stays -1, which is distinct from the valid mode 0; if the object
  // is there, its "mode" is required.
  if (const auto it = json.find("owner"); it != json.end()) {
    const Json &owner = RequireObject(*it, "owner");
    CheckMembers(owner, "owner", {"mode"});
    d.owner_mode = static_cast<int>(WholeNumber(Require(owner, "owner", "mode"), "owner.mode", 0, 3));
  }
  return d;
}

Description ParseDescriptionText(std::string_view text) {
  Json json;
  try {
    // Only syntax errors are caught here. Broken rules surface from ParseDescription below with
    // their JSON path.
    json = Json::parse(text);
  } catch (const Json::parse_error &e) {
    // what() reads "[json.exception.parse_error.101] parse error at line 1, ..."
    std::string message = e.what();
    if (const auto at = message.find(" at line "); at != std::string::npos)
      message = message.substr(at + 1);
    throw DescriptionError("not valid JSON: " + message);
  }
  return ParseDescription(json);
}

// Writes members in a fixed order, which ordered_json keeps. Plain flags of keys and segments are
// written even when false, while optional parts appear only when set.
nlohmann::ordered_json DescriptionToJson(const Description &d) {
  Json keys = Json::array();
  for (const KeyDesc &key : d.keys) {
    Json segments = Json::array();
    for (const SegmentDesc &s : key.segments) {
      segments.push_back({{"offset", s.offset},
                          {"length", s.length},
                          {"type", FieldTypeName(s.type)},
                          {"descending", s.descending},
                          {"case_insensitive", s.case_insensitive}});
      if (s.collating) segments.back()["collating"] = true;
      // Written only for a nullable key, because ParseSegment refuses the member in any other.
      if (key.null != NullKind::None) segments.back()["null"] = s.null_value;
    }
    // The cast makes JSON store the number as unsigned; as a signed int it would be refused by
    // WholeNumber if this JSON were parsed again.
    keys.push_back({{"number", static_cast<unsigned>(key.number)},
                    {"duplicates", key.duplicates},
                    {"modifiable", key.modifiable}});
    if (key.null != NullKind::None) keys.back()["null"] = key.null == NullKind::All ? "all" : "any";
    keys.back()["segments"] = segments;
  }
  Json json = {{"record_length", d.record_length}, {"page_size", d.page_size}, {"keys", keys}};
  if (!d.fields.empty()) {
    Json fields = Json::array();
    for (const FieldDesc &f : d.fields) {
      fields.push_back({{"name", f.name},
                        {"offset", f.offset},
                        {"size", f.size},
                        {"type", FieldTypeName(f.type)}});
      if (HasScale(f.type)) fields.back()["scale"] = f.scale;
      // Tests whether a null byte is set, not its value, so a null byte of 0 is written too.
      if (f.null) fields.back()["null"] = *f.null;
    }
    json["fields"] = fields;
  }
  if (d.variable) {
    json["variable"] = {{"name", d.variable->name},
                        {"type", d.variable->kind == VariableDesc::Kind::Text ? "text" : "bytes"}};
  }
  if (d.compressed) json["compressed"] = true;
  if (d.blank_truncation) json["blank_truncation"] = true;
  if (d.collating) {
    // The short name is used only if name and weights both match the built-in sequence; anything
    // else is written out with its 256 weights.
    if (*d.collating == CaseBlindCollating()) {
      json["collating"] = kCaseBlind;
    } else {
      Json weights = Json::array();
      for (const uint8_t w : d.collating->weights) weights.push_back(w);
      json["collating"] = {{"name", Cp1252ToUtf8(d.collating->name)}, {"weights", weights}};
    }
  }
  return json;
}

}  // namespace korvo::tool
