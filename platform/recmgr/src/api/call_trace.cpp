#include "api/call_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <korvo/btrcall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "engine/handles.h"
#include "engine/names.h"
#include "api/operation_name.h"
#include "backend/location.h"

namespace korvo::recmgr {

class TraceSink {
 public:
  TraceSink(int fd, bool data) : fd_(fd), data_(data) {}
  bool data() const { return data_; }

  // One write, so that a line is never split among others'. A failure is
  // said once; the calls go on.
  void Write(const std::string &line) {
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size()) || failed_.exchange(true)) return;
    const std::string why = n < 0 ? std::strerror(errno) : "written in part";
    const std::string text = "korvo-recmgr: cannot write the call trace (" + why + "); calls go on\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
  }

 private:
  int fd_;
  bool data_;
  std::atomic<bool> failed_{false};
};

TraceSink *TraceFromEnvironment() {
  const char *where = std::getenv("KORVO_RECMGR_TRACE");
  if (where == nullptr || *where == '\0') return nullptr;
  const char *data = std::getenv("KORVO_RECMGR_TRACE_DATA");
  const bool withData = data != nullptr && std::strcmp(data, "1") == 0;
  if (std::strcmp(where, "-") == 0) return new TraceSink(STDERR_FILENO, withData);
  // Key values and records are the file's contents: the trace is its
  // owner's alone, as the file often is not.
  const int fd = ::open(where, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    const std::string text = std::string("korvo-recmgr: KORVO_RECMGR_TRACE: cannot open ") + where + ": " +
                             std::strerror(errno) + "; calls are not traced\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    return nullptr;
  }
  return new TraceSink(fd, withData);  // kept to the process's end, as its descriptor
}

namespace {

constexpr std::size_t kMostKeyBytes = 32;
constexpr std::size_t kMostDataBytes = 64;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the call's buffers hold, by operation: only what is known to be a
// key value, a record or a file's name is ever written out. The owner's
// operations (Open's data buffer, Set Owner's two, whatever Clear Owner is
// handed) show nothing of their buffers, not even the data length: a
// name's length is a part of it. Nor does a code the record manager
// refuses, whose buffers may hold anything.
enum class KeyShown { None, Sought, Found, NameIn, NameOut };
enum class DataShown { None, Given, Returned };

struct Decoded {
  int op = -1;          // the operation, bias and key-only offset removed; -1: none
  bool keyOnly = false;
  bool valid = false;   // false: the call gives BSTATUS_INVALID_OPERATION for its bias
};

Decoded Decode(uint16_t code) {
  if (code == BOP_BEGIN_TRANSACTION + BOP_CONCURRENT) return {BOP_BEGIN_TRANSACTION, false, true};
  int op = code % BOP_LOCK_BIAS;
  bool keyOnly = false;
  if (op >= BOP_KEY_ONLY + BOP_GET_EQUAL && op <= BOP_KEY_ONLY + BOP_GET_LAST) {
    op -= BOP_KEY_ONLY;
    keyOnly = true;
  }
  if (OperationName(op) == nullptr) return {};
  return {op, keyOnly, code / BOP_LOCK_BIAS <= 4};
}

// Whatever the bias: a code the record manager refuses may still carry
// the owner's name in its buffers. Open's key buffer is the file's name.
bool NameInData(uint16_t code) {
  const int op = code % BOP_LOCK_BIAS;
  return op == BOP_OPEN || op == BOP_SET_OWNER || op == BOP_CLEAR_OWNER;
}
bool NameInKey(uint16_t code) {
  const int op = code % BOP_LOCK_BIAS;
  return op == BOP_SET_OWNER || op == BOP_CLEAR_OWNER;
}

KeyShown KeyOf(const Decoded &d) {
  switch (d.op) {
    case BOP_GET_EQUAL: case BOP_GET_GREATER: case BOP_GET_GE: case BOP_GET_LESS: case BOP_GET_LE:
      return KeyShown::Sought;
    case BOP_GET_NEXT: case BOP_GET_PREVIOUS: case BOP_GET_FIRST: case BOP_GET_LAST: case BOP_GET_DIRECT:
    case BOP_INSERT: case BOP_UPDATE: case BOP_INSERT_EXTENDED: case BOP_GET_BY_PERCENTAGE:
    case BOP_GET_NEXT_EXTENDED: case BOP_GET_PREVIOUS_EXTENDED:
      return KeyShown::Found;
    case BOP_OPEN: case BOP_CREATE: case BOP_SET_DIRECTORY:
      return KeyShown::NameIn;
    case BOP_GET_DIRECTORY:
      return KeyShown::NameOut;
    default:
      return KeyShown::None;
  }
}

DataShown DataOf(const Decoded &d) {
  switch (d.op) {
    case BOP_INSERT: case BOP_UPDATE: case BOP_INSERT_EXTENDED:
      return DataShown::Given;
    case BOP_GET_EQUAL: case BOP_GET_NEXT: case BOP_GET_PREVIOUS: case BOP_GET_GREATER: case BOP_GET_GE:
    case BOP_GET_LESS: case BOP_GET_LE: case BOP_GET_FIRST: case BOP_GET_LAST:
      return d.keyOnly ? DataShown::None : DataShown::Returned;
    case BOP_GET_DIRECT: case BOP_STEP_NEXT: case BOP_STEP_FIRST: case BOP_STEP_LAST: case BOP_STEP_PREVIOUS:
    case BOP_GET_BY_PERCENTAGE: case BOP_GET_NEXT_EXTENDED: case BOP_GET_PREVIOUS_EXTENDED:
    case BOP_STEP_NEXT_EXTENDED: case BOP_STEP_PREVIOUS_EXTENDED:
      return DataShown::Returned;
    default:
      return DataShown::None;
  }
}

// Whether the call handed records back: an extended read returns what it
// has at the end of the file, at its rejection limit and when the buffer
// is full as well.
bool Returned(const Decoded &d, int16_t status) {
  if (status == BSTATUS_SUCCESS) return true;
  const bool extended = d.op >= BOP_GET_NEXT_EXTENDED && d.op <= BOP_STEP_PREVIOUS_EXTENDED;
  return extended && (status == BSTATUS_END_OF_FILE || status == BSTATUS_FILTER_LIMIT ||
                      status == BSTATUS_BUFFER_FULL);
}

// The length of the key value of `keyNumber` in the file open on `block`;
// 0 when there is none.
std::size_t KeyValueLength(const void *block, int keyNumber) {
  std::lock_guard<std::mutex> lock(EngineLock());
  const Handle *h = FindHandle(block);
  if (h == nullptr || !h->file->spec().HasKey(keyNumber)) return 0;
  return h->file->spec().keys[static_cast<std::size_t>(keyNumber)].length;
}

void AppendHex(std::string *out, const void *bytes, std::size_t n, std::size_t most) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto *p = static_cast<const uint8_t *>(bytes);
  for (std::size_t i = 0; i < std::min(n, most); ++i) {
    *out += kDigits[p[i] >> 4];
    *out += kDigits[p[i] & 0xf];
  }
  if (n > most) *out += "...";
}

// A server's name without what may hold a secret: the user part (a
// password rides there) and the options (password=...). Such names are
// refused, but the trace shows what was asked.
std::string Shown(const std::string &name) {
  if (!IsServerLocation(name)) return name;
  const std::size_t scheme = name.find("://");
  if (scheme == std::string::npos) return "postgresql://...";
  const std::size_t hostAt = scheme + 3;
  std::size_t end = name.find_first_of("/?", hostAt);
  if (end == std::string::npos) end = name.size();
  const std::size_t at = name.rfind('@', end == 0 ? 0 : end - 1);
  std::string shown = name.substr(0, hostAt);
  shown += name.substr(at != std::string::npos && at >= hostAt ? at + 1 : hostAt);
  if (const std::size_t q = shown.find('?'); q != std::string::npos) shown.replace(q, std::string::npos, "?...");
  return shown;
}

void AppendQuoted(std::string *out, const std::string &text) {
  *out += '"';
  for (const unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      *out += '\\';
      *out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", ch);
      *out += esc;
    } else {
      *out += static_cast<char>(ch);
    }
  }
  *out += '"';
}

void AppendTime(std::string *out, int64_t wallNs) {
  const std::time_t secs = static_cast<std::time_t>(wallNs / 1000000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(text + n, sizeof text - n, ".%06lldZ", static_cast<long long>(wallNs % 1000000000 / 1000));
  *out += text;
}

}  // namespace

TracedCall::TracedCall(TraceSink &sink, const CallArguments &a)
    : sink_(sink), a_(a), wallNs_(WallNs()), startNs_(0) {
  if (a.dataLength != nullptr) lengthIn_ = *a.dataLength;
  const Decoded d = Decode(a.operation);
  if (sink.data() && !NameInData(a.operation) && d.valid && DataOf(d) == DataShown::Given &&
      a.data != nullptr && a.dataLength != nullptr) {
    givenBytes_ = lengthIn_;
    std::memcpy(given_, a.data, std::min(givenBytes_, sizeof given_));
  }
  startNs_ = SteadyNs();
}

void TracedCall::Finish(int16_t status) {
  const int64_t tookNs = SteadyNs() - startNs_;
  const Decoded d = Decode(a_.operation);
  const bool secret = NameInData(a_.operation);
  std::string line;
  line.reserve(384);
  AppendTime(&line, wallNs_);
  line += " pid=" + std::to_string(::getpid()) + " tid=" + std::to_string(::gettid());
  // A client identity other than the process's own, in hex: which user of
  // a program serving several the call was for.
  if (a_.client != nullptr &&
      std::any_of(a_.client, a_.client + KORVO_CLIENT_ID_SIZE, [](uint8_t b) { return b != 0; })) {
    line += " client=";
    AppendHex(&line, a_.client, KORVO_CLIENT_ID_SIZE, KORVO_CLIENT_ID_SIZE);
  }
  line += " op=" + std::to_string(a_.operation) + ' ';
  if (d.op < 0) {
    line += "\"unknown\"";
  } else {
    std::string name = OperationName(d.op);
    if (a_.operation != d.op) name += '+' + std::to_string(a_.operation - d.op);
    AppendQuoted(&line, name);
  }
  line += " keynum=" + std::to_string(a_.keyNumber);
  if (secret || !d.valid || a_.dataLength == nullptr)
    line += " len=-";
  else
    line += " len=" + std::to_string(lengthIn_) + '/' + std::to_string(*a_.dataLength);

  const KeyShown key = NameInKey(a_.operation) || !d.valid ? KeyShown::None : KeyOf(d);
  if (a_.key != nullptr && key != KeyShown::None) {
    if (key == KeyShown::NameIn || (key == KeyShown::NameOut && status == BSTATUS_SUCCESS)) {
      line += " name=";
      AppendQuoted(&line, Shown(TextFromKeyBuffer(a_.key, a_.keyLength, false)));
    } else if (key == KeyShown::Sought || (key == KeyShown::Found && status == BSTATUS_SUCCESS)) {
      // The key's own length: the bytes past it are whatever the buffer
      // held before, the owner's name of an earlier call as like as not.
      const std::size_t n = std::min<std::size_t>(a_.keyLength, KeyValueLength(a_.block, a_.keyNumber));
      if (n > 0) {
        line += " key=";
        AppendHex(&line, a_.key, n, kMostKeyBytes);
      }
    }
  }

  if (sink_.data() && !secret && d.valid) {
    if (givenBytes_ > 0) {
      line += " data=";
      AppendHex(&line, given_, givenBytes_, kMostDataBytes);
    } else if (DataOf(d) == DataShown::Returned && Returned(d, status) && a_.data != nullptr &&
               a_.dataLength != nullptr) {
      const std::size_t n = std::min(lengthIn_, *a_.dataLength);
      if (n > 0) {
        line += " data=";
        AppendHex(&line, a_.data, n, kMostDataBytes);
      }
    }
  }

  line += " status=" + std::to_string(status) + ' ';
  AppendQuoted(&line, korvo_status_text(status));
  char took[32];
  std::snprintf(took, sizeof took, " us=%.1f\n", static_cast<double>(tookNs) / 1000.0);
  line += took;
  sink_.Write(line);
}

}  // namespace korvo::recmgr
