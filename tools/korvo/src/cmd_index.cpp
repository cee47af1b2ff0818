// korvo index add FILE FIELD... and korvo index drop FILE N: keys added to
// and dropped from a file that has records, the stored description kept in
// step with the file's keys.
#include "commands.h"

#include "errors.h"
#include "file_spec.h"
#include "record_file.h"
#include "stored_description.h"

#include <algorithm>

namespace korvo::tool {
namespace {

// The description's keys become the file's as Stat tells them now.
void StoreKeys(RecordFile &file, Description d) {
  d.keys = file.Stat().layout.keys;
  const auto [name, value] = StoredDescription(d);
  file.SetToolData(name, value);
}

std::string NumberList(const std::vector<int> &numbers) {
  std::string text;
  for (const int n : numbers) text += (text.empty() ? "" : ", ") + std::to_string(n);
  return text;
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
    if (field == d.fields.end()) throw UsageError(options.file + ": no field \"" + name + "\" in its description");
    if (!SegmentLengthFits(field->type, field->size))
      throw UsageError(options.file + ": field \"" + name + "\" (" + std::string(FieldTypeName(field->type)) + ", " +
                       std::to_string(field->size) + " bytes) cannot be part of a key");
    key.segments.push_back({field->offset, field->size, field->type, false, false});
  }
  one.keys.push_back(key);
  std::vector<uint8_t> spec = BuildFileSpec(one);
  spec.erase(spec.begin(), spec.begin() + BSPEC_FILE_SIZE);
  file.CreateIndex(std::move(spec));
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
  if (std::find(before.key_numbers.begin(), before.key_numbers.end(), options.key) == before.key_numbers.end())
    throw UsageError(options.file + ": it has no key " + std::to_string(options.key) + " (its keys: " +
                     NumberList(before.key_numbers) + ")");
  const std::optional<Description> d = LoadDescription(file, before);
  file.DropIndex(options.key);
  if (d) StoreKeys(file, *d);
  console.out << options.file << ": key " << options.key << " dropped\n";
  file.Close();
  return 0;
}

}  // namespace korvo::tool
