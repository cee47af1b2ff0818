// The record manager's sequential unformatted format: for every record its
// length in decimal ASCII, a comma, the record's bytes and CR LF; one
// Ctrl-Z byte (0x1A) after the last record ends the data.
#ifndef KORVO_TOOL_UNFORMATTED_H
#define KORVO_TOOL_UNFORMATTED_H

#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <stdexcept>
#include <vector>

namespace korvo::tool {

void WriteUnformattedRecord(std::ostream &out, std::span<const uint8_t> record);
void WriteUnformattedEnd(std::ostream &out);

class UnformattedError : public std::runtime_error {
 public:
  UnformattedError(std::size_t record, uint64_t offset, const std::string &message)
      : std::runtime_error(message), record_(record), offset_(offset) {}
  std::size_t record() const { return record_; }  // 1-based
  uint64_t offset() const { return offset_; }     // where that record starts

 private:
  std::size_t record_;
  uint64_t offset_;
};

// Reads records of `record_length` bytes up to the end mark, appending
// them to `records` and where each starts to `offsets`. Bytes after the
// end mark are ignored. Throws UnformattedError for anything malformed,
// a missing end mark included, since that is how a cut-off file shows.
void ReadUnformatted(std::istream &in, std::size_t record_length, std::vector<uint8_t> &records,
                     std::vector<uint64_t> &offsets);

// The same for variable-length records: each of `min_length` (the fixed
// part) to `max_length` bytes, its length appended to `lengths`.
void ReadUnformattedSized(std::istream &in, std::size_t min_length, std::size_t max_length,
                          std::vector<uint8_t> &records, std::vector<uint64_t> &offsets,
                          std::vector<uint32_t> &lengths);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_UNFORMATTED_H
