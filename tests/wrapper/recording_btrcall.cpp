/*
 * Answers BTRCALL in the wrapper's tests: each call first stores its arguments and a copy of the
 * key bytes, then takes the next scripted reply and writes its length and key bytes back. The
 * recorded calls and the script are global, so Reset must run between tests.
 */
#include "recording_btrcall.h"

#include <korvo/btrcall.h>

#include <algorithm>
#include <utility>

namespace recording {
namespace {
std::deque<Reply> g_script;
}  // namespace

std::vector<RecordedCall> &Calls() {
  static std::vector<RecordedCall> calls;
  return calls;
}

void Script(std::vector<Reply> replies) {
  // Replaces replies left over from an earlier script instead of adding to them.
  g_script.assign(replies.begin(), replies.end());
}

void Reset() {
  Calls().clear();
  g_script.clear();
}

}  // namespace recording

extern "C" int16_t BTRCALL(uint16_t operation, void *posBlock,
                           void *dataBuffer, uint32_t *dataLength,
                           void *keyBuffer, uint8_t keyLength,
                           int8_t keyNumber) {
  using namespace recording;
  RecordedCall call;
  call.operation = operation;
  call.pos_block = posBlock;
  call.data_buffer = dataBuffer;
  // Read before the reply is applied, because the answer goes into the same variable.
  call.data_length = dataLength ? *dataLength : 0;
  call.key_buffer = keyBuffer;
  call.key_length = keyLength;
  call.key_number = keyNumber;
  if (keyBuffer) {
    // Reading all keyLength bytes is what a record manager may do; with
    // AddressSanitizer this proves the buffer is as long as announced.
    const auto *bytes = static_cast<const uint8_t *>(keyBuffer);
    call.key_bytes.assign(bytes, bytes + keyLength);
  }
  Calls().push_back(std::move(call));

  Reply reply;
  if (!g_script.empty()) {
    reply = g_script.front();
    g_script.pop_front();
  }
  if (reply.data_length && dataLength) *dataLength = *reply.data_length;
  if (reply.key_bytes && keyBuffer) {
    // A reply longer than the announced key length is cut, so it cannot write past the caller's
    // buffer.
    const std::size_t n = std::min<std::size_t>(reply.key_bytes->size(), keyLength);
    std::copy_n(reply.key_bytes->data(), n, static_cast<char *>(keyBuffer));
  }
  return reply.status;
}
