/*
 * Prints what a file tells about itself, as text or as one JSON object. RunStat gathers a FileStat
 * and the owner's mode and gives both to one of the two printers. The printers walk the keys by
 * position, and the same position indexes the layout's keys, key_numbers and distinct_values, so
 * these three must stay parallel. A negative owner mode means there is none to show: the text
 * leaves the line out, the JSON holds null.
 */
#include "commands.h"

#include "cp1252.h"
#include "record_file.h"

#include <nlohmann/json.hpp>

namespace korvo::tool {
namespace {

// The number comes from the file's key_numbers, not from the key's place in the list.
std::string KeyLine(const KeyDesc &key, std::size_t number, uint32_t distinct) {
  std::string line = "key " + std::to_string(number) + ": " +
                     (key.duplicates ? "duplicates" : "unique") +
                     (key.modifiable ? ", modifiable" : "") +
                     (key.null == NullKind::All   ? ", null when every segment is"
                      : key.null == NullKind::Any ? ", null when any segment is"
                                                  : "") +
                     ", " + std::to_string(key.Length()) +
                     " bytes, " + std::to_string(distinct) + " distinct values";
  return line;
}

// The flags belong to the segment, but whether a null byte is shown depends on the key: without a
// null rule, null_value is left out.
std::string SegmentLine(const KeyDesc &key, const SegmentDesc &s) {
  std::string line = "offset " + std::to_string(s.offset) + ", length " +
                     std::to_string(s.length) + ", " + std::string(FieldTypeName(s.type));
  if (s.descending) line += ", descending";
  if (s.case_insensitive) line += ", case-insensitive";
  if (s.collating) line += ", by the collating sequence";
  if (key.null != NullKind::None) line += ", null byte " + std::to_string(s.null_value);
  return line;
}

// The owner's access mode only: the name is not kept anywhere to show.
std::string OwnerText(int mode) {
  static const char *const kModes[] = {"every access needs the name", "reading needs no name",
                                       "encrypted, every access needs the name", "encrypted, every access needs the name"};
  // Modes 0 to 3 have a text; a higher one is told by its number alone, since it would index past
  // the table. A negative mode must not come here, which PrintText sees to.
  if (mode > 3) return "mode " + std::to_string(mode);
  return "mode " + std::to_string(mode) + " (" + kModes[mode] + ")";
}

void PrintText(const FileStat &stat, int ownerMode, std::ostream &out) {
  const Description &d = stat.layout;
  out << "record length: " << d.record_length << '\n'
      << "page size: " << d.page_size << '\n'
      << "records: " << stat.record_count << '\n';
  if (d.variable)
    out << "variable-length: a variable part after the " << d.record_length << " fixed bytes, up to "
        << KORVO_MAX_RECORD_LENGTH << " bytes in all\n";
  if (ownerMode >= 0) out << "owner: " << OwnerText(ownerMode) << '\n';
  out << "keys: " << d.keys.size() << '\n';
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    out << "  " << KeyLine(d.keys[k], static_cast<std::size_t>(stat.key_numbers[k]), stat.distinct_values[k]) << '\n';
    for (std::size_t s = 0; s < d.keys[k].segments.size(); ++s)
      out << "    segment " << s << ": " << SegmentLine(d.keys[k], d.keys[k].segments[s]) << '\n';
  }
  if (d.collating) out << "collating sequence: " << Cp1252ToUtf8(d.collating->name) << '\n';
}

// An ordered_json keeps members in the order they are added, so the output follows the order of
// this code; the plain json type would sort them by name.
void PrintJson(const FileStat &stat, int ownerMode, std::ostream &out) {
  using Json = nlohmann::ordered_json;
  const Description &d = stat.layout;
  Json keys = Json::array();
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    Json segments = Json::array();
    for (const SegmentDesc &s : d.keys[k].segments) {
      // A brace list whose elements are all pairs starting with a string becomes an object. These
      // five members are in each segment; collating and null appear only where they apply, so
      // whoever reads the JSON must allow for their absence.
      segments.push_back({{"offset", s.offset},
                          {"length", s.length},
                          {"type", FieldTypeName(s.type)},
                          {"descending", s.descending},
                          {"case_insensitive", s.case_insensitive}});
      if (s.collating) segments.back()["collating"] = true;
      if (d.keys[k].null != NullKind::None) segments.back()["null"] = s.null_value;
    }
    keys.push_back({{"number", stat.key_numbers[k]},
                    {"duplicates", d.keys[k].duplicates},
                    {"modifiable", d.keys[k].modifiable}});
    if (d.keys[k].null != NullKind::None) keys.back()["null"] = d.keys[k].null == NullKind::All ? "all" : "any";
    // Set after the optional null rule, so that the long list of segments comes last in each key.
    keys.back()["distinct_values"] = stat.distinct_values[k];
    keys.back()["segments"] = segments;
  }
  Json json = {{"record_length", d.record_length},
               {"page_size", d.page_size},
               {"variable_length", d.variable.has_value()},
               {"record_count", stat.record_count},
               {"owner_mode", ownerMode >= 0 ? Json(ownerMode) : Json(nullptr)},
               {"keys", keys}};
  // The name is held in Windows-1252, and dump throws on strings that are not valid UTF-8.
  if (d.collating) json["collating"] = Cp1252ToUtf8(d.collating->name);
  out << json.dump(2) << '\n';
}

}  // namespace

int RunStat(const StatOptions &options, const Console &console) {
  RecordFile file(options.file, RecordFile::Mode::ReadOnly);
  const FileStat stat = file.Stat();
  const int ownerMode = file.OwnerMode();
  if (options.json)
    PrintJson(stat, ownerMode, console.out);
  else
    PrintText(stat, ownerMode, console.out);
  return 0;
}

}  // namespace korvo::tool
