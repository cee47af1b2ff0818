#include "description.h"

#include <korvo/btrcall.h>

#include <algorithm>
#include <initializer_list>

namespace korvo::tool {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string &path, const std::string &message) {
  throw DescriptionError(path + ": " + message);
}

std::string Member(const std::string &parent, std::string_view name) {
  return parent.empty() ? std::string(name) : parent + "." + std::string(name);
}

std::string Item(const std::string &parent, std::size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// "an integer", "a date".
std::string Article(std::string_view name) {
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

const Json &Require(const Json &object, const std::string &path, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end()) Fail(Member(path, name), "missing");
  return *it;
}

uint64_t WholeNumber(const Json &value, const std::string &path, uint64_t min, uint64_t max,
                     const std::string &range_note = {}) {
  if (!value.is_number_integer()) Fail(path, "must be a whole number");
  const std::string range = "must be from " + std::to_string(min) + " to " +
                            std::to_string(max) + range_note;
  if (!value.is_number_unsigned()) Fail(path, range);  // negative
  const auto n = value.get<uint64_t>();
  if (n < min || n > max) Fail(path, range);
  return n;
}

bool Flag(const Json &object, const std::string &path, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end()) return false;
  if (!it->is_boolean()) Fail(Member(path, name), "must be true or false");
  return it->get<bool>();
}

FieldType Type(const Json &object, const std::string &path) {
  const Json &value = Require(object, path, "type");
  const std::string where = Member(path, "type");
  if (!value.is_string()) Fail(where, "must be a string");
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
  const auto offset = static_cast<uint16_t>(WholeNumber(
      Require(object, path, "offset"), Member(path, "offset"), 0, record_length - 1u, note));
  const std::string where = Member(path, length_name);
  const auto length =
      WholeNumber(Require(object, path, length_name), where, 1, record_length, note);
  if (offset + length > record_length)
    Fail(where, "offset " + std::to_string(offset) + " + " + std::string(length_name) + " " +
                    std::to_string(length) + " ends past the record (" +
                    std::to_string(record_length) + " bytes)");
  return {offset, static_cast<uint16_t>(length)};
}

SegmentDesc ParseSegment(const Json &json, const std::string &path, uint16_t record_length) {
  RequireObject(json, path);
  CheckMembers(json, path, {"offset", "length", "type", "descending", "case_insensitive"});
  SegmentDesc seg;
  std::tie(seg.offset, seg.length) = Span(json, path, "length", record_length);
  seg.type = Type(json, path);
  if (!SegmentLengthFits(seg.type, seg.length))
    Fail(Member(path, "length"), Article(FieldTypeName(seg.type)) + " segment is " +
                                     std::string(AllowedLengths(seg.type, true)) + " bytes");
  seg.descending = Flag(json, path, "descending");
  seg.case_insensitive = Flag(json, path, "case_insensitive");
  if (seg.case_insensitive && !IsText(seg.type) && !IsWideText(seg.type))
    Fail(Member(path, "case_insensitive"), "only string, lstring, zstring, wstring and wzstring segments have it");
  return seg;
}

// `next` is the lowest number the key may have: the one after the key before it.
KeyDesc ParseKey(const Json &json, const std::string &path, uint16_t record_length, int next) {
  RequireObject(json, path);
  CheckMembers(json, path, {"number", "duplicates", "modifiable", "segments"});
  KeyDesc key;
  key.number = next;
  if (const auto it = json.find("number"); it != json.end()) {
    const std::string note = next == 0 ? std::string() : ", above the number of the key before it";
    key.number = static_cast<int>(
        WholeNumber(*it, Member(path, "number"), static_cast<uint64_t>(next), KORVO_MAX_KEYS - 1, note));
  }
  key.duplicates = Flag(json, path, "duplicates");
  key.modifiable = Flag(json, path, "modifiable");
  const std::string seg_path = Member(path, "segments");
  const Json &segments = Require(json, path, "segments");
  if (!segments.is_array() || segments.empty()) Fail(seg_path, "must be a non-empty array");
  for (std::size_t i = 0; i < segments.size(); ++i)
    key.segments.push_back(ParseSegment(segments[i], Item(seg_path, i), record_length));
  for (std::size_t i = 0; i < key.segments.size(); ++i) {
    if (key.segments[i].type != FieldType::Autoincrement) continue;
    if (key.segments.size() != 1)
      Fail(Member(Item(seg_path, i), "type"), "an autoincrement segment must be its key's only one");
    if (key.duplicates) Fail(Member(path, "duplicates"), "an autoincrement key is unique");
  }
  if (key.Length() > KORVO_MAX_KEY_LENGTH)
    Fail(seg_path, "the key is " + std::to_string(key.Length()) + " bytes long, at most " +
                       std::to_string(KORVO_MAX_KEY_LENGTH));
  return key;
}

FieldDesc ParseField(const Json &json, const std::string &path, uint16_t record_length) {
  RequireObject(json, path);
  CheckMembers(json, path, {"name", "offset", "size", "type", "scale"});
  FieldDesc field;
  const Json &name = Require(json, path, "name");
  if (!name.is_string() || name.get<std::string>().empty())
    Fail(Member(path, "name"), "must be a non-empty string");
  field.name = name.get<std::string>();
  std::tie(field.offset, field.size) = Span(json, path, "size", record_length);
  field.type = Type(json, path);
  if (!FieldSizeFits(field.type, field.size))
    Fail(Member(path, "size"), Article(FieldTypeName(field.type)) + " field is " +
                                   std::string(AllowedLengths(field.type, false)) + " bytes");
  if (const auto it = json.find("scale"); it != json.end()) {
    if (!HasScale(field.type))
      Fail(Member(path, "scale"), "only decimal, money, numeric and numeric_sts fields have one");
    const std::size_t digits = DigitCount(field.type, field.size);
    field.scale = static_cast<uint8_t>(WholeNumber(*it, Member(path, "scale"), 0, digits,
                                                   " (the field holds " + std::to_string(digits) + " digits)"));
  }
  return field;
}

void CheckFieldsApart(const std::vector<FieldDesc> &fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const std::string path = Item("fields", i);
      if (fields[i].name == fields[j].name)
        Fail(Member(path, "name"), Quoted(fields[i].name) + " is the name of " + Item("fields", j));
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

}  // namespace

std::size_t KeyDesc::Length() const {
  std::size_t n = 0;
  for (const SegmentDesc &s : segments) n += s.length;
  return n;
}

Description ParseDescription(const Json &json) {
  if (!json.is_object()) Fail("description", "must be a JSON object");
  CheckMembers(json, "", {"record_length", "page_size", "keys", "fields", "variable", "owner", "compressed",
                          "blank_truncation"});
  Description d;
  d.record_length = static_cast<uint16_t>(
      WholeNumber(Require(json, "", "record_length"), "record_length", 1, 65535));
  if (const auto it = json.find("page_size"); it != json.end()) {
    const uint64_t size = WholeNumber(*it, "page_size", 512, 4096);
    if (size % 512 != 0) Fail("page_size", "must be a multiple of 512 from 512 to 4096");
    d.page_size = static_cast<uint16_t>(size);
  }
  const Json &keys = Require(json, "", "keys");
  // No keys: a data-only file, read in physical order.
  if (!keys.is_array() || keys.size() > KORVO_MAX_KEYS)
    Fail("keys", "must be an array of 0 to " + std::to_string(KORVO_MAX_KEYS) + " keys");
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
    if (d.record_length > KORVO_MAX_RECORD_LENGTH)
      Fail("record_length", "with a variable part must be from 1 to " +
                                std::to_string(KORVO_MAX_RECORD_LENGTH) + ", the longest record in all");
  }
  for (auto [name, flag] : {std::pair<const char *, bool *>{"compressed", &d.compressed},
                            std::pair<const char *, bool *>{"blank_truncation", &d.blank_truncation}}) {
    if (const auto it = json.find(name); it != json.end()) {
      if (!it->is_boolean()) Fail(name, "must be true or false");
      *flag = it->get<bool>();
    }
  }
  if (d.blank_truncation && !d.variable) Fail("blank_truncation", "needs a variable part (\"variable\")");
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
    }
    keys.push_back({{"number", static_cast<unsigned>(key.number)},
                    {"duplicates", key.duplicates},
                    {"modifiable", key.modifiable},
                    {"segments", segments}});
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
    }
    json["fields"] = fields;
  }
  if (d.variable) {
    json["variable"] = {{"name", d.variable->name},
                        {"type", d.variable->kind == VariableDesc::Kind::Text ? "text" : "bytes"}};
  }
  if (d.compressed) json["compressed"] = true;
  if (d.blank_truncation) json["blank_truncation"] = true;
  return json;
}

}  // namespace korvo::tool
