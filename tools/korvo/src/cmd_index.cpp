// korvo index add FILE FIELD... and korvo index drop FILE N: keys added to
// and dropped from a file that has records, the stored description kept in
// step with the file's keys.
#include "commands.h"

#include "errors.h"
#include "file_spec.h"
#include "key_clash.h"
#include "key_choice.h"
#include "record_file.h"
#include "status_text.h"
#include "stored_description.h"

#include <algorithm>
#include <unordered_set>

namespace korvo::tool {
namespace {

// The description's keys become the file's as Stat tells them now.
void StoreKeys(RecordFile &file, Description d) {
  const FileStat stat = file.Stat();
  d.keys = stat.layout.keys;
  d.collating = stat.layout.collating;  // gone with the last key that ordered by it
  const auto [name, value] = StoredDescription(d);
  file.SetToolData(name, value);
}

// The bytes a key segment compares by: text types up to their length or
// their zero, the others whole.
void AppendKeyBytes(const SegmentDesc &seg, std::span<const uint8_t> record, std::string &key) {
  const auto *at = reinterpret_cast<const char *>(record.data() + seg.offset);
  std::size_t n = seg.length;
  if (seg.type == FieldType::Lstring) {
    n = std::min<std::size_t>(static_cast<uint8_t>(at[0]), seg.length - 1u);
    ++at;
  }
  if (seg.type == FieldType::Zstring) n = static_cast<std::size_t>(std::find(at, at + seg.length, '\0') - at);
  key += std::to_string(n) + ':';
  key.append(at, n);
}

// Why a unique key could not be added: two records with one value, named
// as import names a duplicate. Empty when no two records' bytes are equal
// (values that compare equal in other ways): the status then says it all.
std::string FindClash(RecordFile &file, const Description &key, const std::vector<FieldDesc> &fields) {
  std::unordered_set<std::string> seen;
  std::vector<uint8_t> record(key.record_length);
  for (bool more = file.StepFirst(record); more; more = file.StepNext(record)) {
    std::string value;
    for (const SegmentDesc &seg : key.keys[0].segments) AppendKeyBytes(seg, record, value);
    if (!seen.insert(std::move(value)).second) return DescribeDuplicate(key, fields, record, 0, 0);
  }
  return {};
}

}  // namespace

int RunIndexAdd(const IndexAddOptions &options, const Console &console) {
  RecordFile file(options.file, RecordFile::Mode::Normal);
  const FileStat before = file.Stat();
  const Description d = LoadDescriptionWithFields(file, before, "index add");
  Description one;
  one.record_length = d.record_length;
  one.page_size = d.page_size;
  KeyDesc key;
  key.duplicates = !options.unique;
  key.modifiable = true;
  for (const std::string &name : options.fields) {
    const auto field = std::find_if(d.fields.begin(), d.fields.end(), [&](const FieldDesc &f) { return f.name == name; });
    if (field == d.fields.end()) throw ToolError(options.file + ": no field \"" + name + "\" in its description");
    if (!SegmentLengthFits(field->type, field->size))
      throw ToolError(options.file + ": field \"" + name + "\" (" + std::string(FieldTypeName(field->type)) + ", " +
                       std::to_string(field->size) + " bytes) cannot be part of a key");
    SegmentDesc seg;
    seg.offset = field->offset;
    seg.length = field->size;
    seg.type = field->type;
    key.segments.push_back(seg);
  }
  one.keys.push_back(key);
  std::vector<uint8_t> spec = BuildFileSpec(one);
  spec.erase(spec.begin(), spec.begin() + BSPEC_FILE_SIZE);
  if (const int16_t status = file.CreateIndex(std::move(spec))) {
    const std::string clash = status == BSTATUS_DUPLICATE_KEY ? FindClash(file, one, d.fields) : "";
    throw ToolError(options.file + ": cannot add the key: " + (clash.empty() ? StatusText(status) : clash));
  }
  StoreKeys(file, d);
  const FileStat after = file.Stat();
  for (const int n : after.key_numbers) {
    if (std::find(before.key_numbers.begin(), before.key_numbers.end(), n) == before.key_numbers.end())
      console.out << options.file << ": key " << n << " added\n";
  }
  file.Close();
  return 0;
}

int RunIndexDrop(const IndexDropOptions &options, const Console &console) {
  RecordFile file(options.file, RecordFile::Mode::Normal);
  const FileStat before = file.Stat();
  RequireKey(options.file, before, options.key);
  const std::optional<Description> d = LoadDescription(file, before);
  file.DropIndex(options.key);
  if (d) StoreKeys(file, *d);
  console.out << options.file << ": key " << options.key << " dropped\n";
  file.Close();
  return 0;
}

}  // namespace korvo::tool
