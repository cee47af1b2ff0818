/*
 * Writes records as length-prefixed entries and parses such a stream back into flat vectors. The
 * reader works on the stream buffer, one entry per loop turn, and returns normally only at the end
 * mark. Anything else that breaks the pattern is thrown with the entry's number and start. Results
 * are appended, so a caller's earlier contents stay in front of them.
 */
#include "unformatted.h"

#include <string>

namespace korvo::tool {
namespace {

constexpr int kEndMark = 0x1A;
constexpr int kEnd = std::char_traits<char>::eof();
// More digits than any record length needs: longer runs are garbage.
constexpr std::size_t kMaxDigits = 10;

// Takes an int because the stream buffer returns one, which keeps the end of input distinct from
// byte 0xFF.
std::string Shown(int c) {
  if (c == kEnd) return "the end of the input";
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  return "byte " + std::to_string(c);
}

}  // namespace

// The stream must be binary: text mode on Windows would expand the LF and break the framing.
void WriteUnformattedRecord(std::ostream &out, std::span<const uint8_t> record) {
  out << record.size() << ',';
  out.write(reinterpret_cast<const char *>(record.data()),
            static_cast<std::streamsize>(record.size()));
  out << "\r\n";
}

void WriteUnformattedEnd(std::ostream &out) { out.put(static_cast<char>(kEndMark)); }

void ReadUnformatted(std::istream &in, std::size_t record_length, std::vector<uint8_t> &records,
                     std::vector<uint64_t> &offsets) {
  std::vector<uint32_t> lengths;
  ReadUnformattedSized(in, record_length, record_length, records, offsets, lengths);
}

void ReadUnformattedSized(std::istream &in, std::size_t min_length, std::size_t max_length,
                          std::vector<uint8_t> &records, std::vector<uint64_t> &offsets,
                          std::vector<uint32_t> &lengths) {
  std::streambuf *buf = in.rdbuf();
  // Counted from where this call begins reading, not from the stream's own start. For "5,hello"
  // with CR LF it advances 1 + 1 + 5 + 2, so the next record starts at 9.
  uint64_t offset = 0;
  for (std::size_t number = 1;; ++number) {
    const uint64_t start = offset;
    const auto fail = [&](const std::string &message) {
      return UnformattedError(number, start, message);
    };
    // Only peeks, so a digit is still there for the loop below and an end mark stays unread.
    int c = buf->sgetc();
    if (c == kEndMark) return;
    if (c == kEnd) throw fail("the input ends without the end mark (Ctrl-Z)");

    std::string digits;
    // Lets an eleventh digit in so that the size test below can tell an overlong run from ten
    // digits. The byte that stops the loop is already consumed and is left in c for the comma
    // test.
    while ((c = buf->sbumpc()) >= '0' && c <= '9' && digits.size() <= kMaxDigits) {
      digits.push_back(static_cast<char>(c));
      ++offset;
    }
    if (digits.empty() || digits.size() > kMaxDigits)
      throw fail("expected the record's length in digits, found " + Shown(c));
    if (c != ',') throw fail("expected a comma after the length, found " + Shown(c));
    ++offset;
    const uint64_t length = std::stoull(digits);
    if (length < min_length || length > max_length)
      throw fail("a record of " + std::to_string(length) + " bytes, but the file's records are " +
                 (min_length == max_length ? std::to_string(min_length)
                                           : std::to_string(min_length) + " to " + std::to_string(max_length)) +
                 " bytes");
    const auto record_length = static_cast<std::size_t>(length);

    const std::size_t at = records.size();
    records.resize(at + record_length);
    const auto got = buf->sgetn(reinterpret_cast<char *>(records.data() + at),
                                static_cast<std::streamsize>(record_length));
    if (static_cast<std::size_t>(got) != record_length) {
      // Takes the partly filled bytes off again before throwing.
      records.resize(at);
      throw fail("the input ends inside the record");
    }
    offset += record_length;
    const int cr = buf->sbumpc();
    // Reads a second byte only after a CR.
    const int lf = cr == '\r' ? buf->sbumpc() : cr;
    if (cr != '\r' || lf != '\n') throw fail("the record is not followed by CR LF");
    offset += 2;
    offsets.push_back(start);
    lengths.push_back(static_cast<uint32_t>(record_length));
  }
}

}  // namespace korvo::tool
