// A BTRCALL that records every call and answers from a script, linked into
// the wrapper's tests in place of the record manager.
#ifndef KORVO_TESTS_RECORDING_BTRCALL_H
#define KORVO_TESTS_RECORDING_BTRCALL_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace recording {

struct RecordedCall {
  uint16_t operation = 0;
  void *pos_block = nullptr;
  void *data_buffer = nullptr;
  uint32_t data_length = 0;  // as it came in
  void *key_buffer = nullptr;
  uint8_t key_length = 0;
  int8_t key_number = 0;
  std::vector<uint8_t> key_bytes;  // the key_length bytes handed over
};

// What one call answers; calls beyond the script answer status 0.
struct Reply {
  int16_t status = 0;
  std::optional<uint32_t> data_length;  // written back to *dataLength
  std::optional<std::string> key_bytes; // written to the key buffer's start
};

std::vector<RecordedCall> &Calls();
void Script(std::vector<Reply> replies);
void Reset();

}  // namespace recording

#endif  // KORVO_TESTS_RECORDING_BTRCALL_H
