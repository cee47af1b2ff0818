// The call trace: with KORVO_RECMGR_TRACE naming a file (or "-", standard
// error) every call appends one line there, written whole in one write, so
// that threads and processes sharing the file never mix their lines. The
// environment is read at the first call. A line tells the operation, its
// key number, the data lengths, the key value, the status and the time the
// call took; never an owner's name, and the records themselves only with
// KORVO_RECMGR_TRACE_DATA=1.
#ifndef KORVO_RECMGR_API_CALL_TRACE_H
#define KORVO_RECMGR_API_CALL_TRACE_H

#include <cstddef>
#include <cstdint>

namespace korvo::recmgr {

class TraceSink;

// The trace the environment asks for; null when it asks for none, or when
// the file cannot be opened (said once on standard error: calls go on).
TraceSink *TraceFromEnvironment();

// Every call asks: with the trace unset that costs one load and a branch,
// nothing a caller can measure. The build without it is the benchmarks'
// baseline for that claim.
inline TraceSink *ActiveTrace() {
#ifdef KORVO_RECMGR_UNTRACED
  return nullptr;
#else
  static TraceSink *const sink = TraceFromEnvironment();
  return sink;
#endif
}

// BTRCALL's arguments, as the caller gave them, and BTRCALLID's client
// identity (null for BTRCALL).
struct CallArguments {
  uint16_t operation;
  void *block;
  void *data;
  uint32_t *dataLength;
  void *key;
  uint8_t keyLength;
  int8_t keyNumber;
  const uint8_t *client;
};

// One call on its way through the trace: what it was given is taken before
// the call (Start), what it gave back after (Finish), which writes the line.
class TracedCall {
 public:
  TracedCall(TraceSink &sink, const CallArguments &a);
  TracedCall(const TracedCall &) = delete;
  TracedCall &operator=(const TracedCall &) = delete;
  void Finish(int16_t status);

 private:
  TraceSink &sink_;
  CallArguments a_;
  int64_t wallNs_;
  int64_t startNs_;
  uint32_t lengthIn_ = 0;
  // The first bytes of the records a write was given, taken before the
  // call, which may change the buffer; givenBytes_ is all there were.
  uint8_t given_[64];
  std::size_t givenBytes_ = 0;
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_API_CALL_TRACE_H
