// Drives BTRCALL with sequences of calls decoded from the input: operation
// codes with their biases, buffers of every length (allocated to exactly
// that length, so that AddressSanitizer sees any access past them), null
// pointers, key numbers, and position blocks that are copied, zeroed or
// scribbled on. Every call must answer with one of the platform's statuses;
// afterwards every file the calls made must pass the record manager's check.
// All files live in a temporary directory of the run's own.
#include <fuzzer/FuzzedDataProvider.h>
#include <korvo/btrcall.h>
#include <korvo/recmgr_tools.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_layout_writer.h"

namespace {

namespace fs = std::filesystem;

std::string g_dir;

void Fail(const char *what, long detail) {
  std::fprintf(stderr, "btrcall_fuzz: %s (%ld)\n", what, detail);
  std::abort();
}

// The statuses this record manager gives today; a new one must be added here
// on purpose, not slip out of a path that forgot to map its failure.
bool KnownStatus(int16_t st) {
  static const int16_t known[] = {
      BSTATUS_SUCCESS,        BSTATUS_INVALID_OPERATION, BSTATUS_IO_ERROR,        BSTATUS_NO_OPEN,
      BSTATUS_KEY_NOT_FOUND,  BSTATUS_DUPLICATE_KEY,     BSTATUS_INVALID_KEY,     BSTATUS_DIFFERENT_KEY,
      BSTATUS_INVALID_POSITION, BSTATUS_END_OF_FILE,     BSTATUS_MODIFIABLE,      BSTATUS_INVALID_NAME,
      BSTATUS_FILE_NOT_FOUND, BSTATUS_DISK_FULL,         BSTATUS_KEY_BUFFER,      BSTATUS_DATA_BUFFER,
      BSTATUS_POSITION_BLOCK, BSTATUS_PAGE_SIZE,         BSTATUS_CREATE_IO,       BSTATUS_NUMBER_OF_KEYS,
      BSTATUS_KEY_POSITION,   BSTATUS_RECORD_LENGTH,     BSTATUS_KEY_LENGTH,      BSTATUS_NOT_OUR_FILE,
      BSTATUS_DIRECTORY,      BSTATUS_INVALID_DATA_ACCESS, BSTATUS_INCONSISTENT_FLAGS, BSTATUS_ACCESS_DENIED,
      BSTATUS_KEY_TYPE,       BSTATUS_FILE_EXISTS,       BSTATUS_CONFLICT,        BSTATUS_FILE_IN_USE,
      BSTATUS_MODE_ERROR,     BSTATUS_DIFFERENT_KEY,     BSTATUS_BUFFER_FULL,     BSTATUS_DESCRIPTOR,
      BSTATUS_FILTER_LIMIT,   BSTATUS_TRANSACTION,       BSTATUS_BEGIN_TRANSACTION, BSTATUS_END_ABORT,
      BSTATUS_TRANSACTION_FILES, BSTATUS_TRANSACTION_OPERATION, BSTATUS_TRANSACTION_FULL,
      BSTATUS_SERVER_ERROR,   BSTATUS_SESSION_LOST,      BSTATUS_COMMUNICATIONS,
      BSTATUS_OWNER_SET,      BSTATUS_INVALID_OWNER,
      BSTATUS_DEADLOCK,       BSTATUS_LOCK_ERROR,        BSTATUS_RECORD_IN_USE,   BSTATUS_LOCK_TYPE};
  return std::find(std::begin(known), std::end(known), st) != std::end(known);
}

// A few sound file specifications: keys of every type, duplicates, segments,
// descending and case-insensitive, an autoincrement key, null keys of both
// kinds, a collating sequence. Records hold whatever the input gives, so
// typed keys meet bytes that hold no value and null keys records they leave out.
std::vector<uint8_t> GoodSpec(int which) {
  using korvo::test::BuildSpec;
  switch (which) {
    case 0: {  // integer key, lstring with duplicates, a unique zstring collating and left out when empty
      korvo::test::Weights down{};
      for (std::size_t b = 0; b < down.size(); ++b) down[b] = static_cast<uint8_t>(255 - b);
      std::vector<uint8_t> spec =
          BuildSpec(40,
                    {{{1, 4, 0, BTYPE_INTEGER}},
                     {{5, 10, BKEY_DUPLICATES | BKEY_MODIFIABLE | BKEY_CASE_INSENSITIVE, BTYPE_LSTRING}},
                     {{15, 6, BKEY_MODIFIABLE | BKEY_ALT_COLLATION | BKEY_NULL, BTYPE_ZSTRING}}},
                    1024);
      const std::vector<uint8_t> acs = korvo::test::Collation("DOWN", down);
      spec.insert(spec.end(), acs.begin(), acs.end());
      return spec;
    }
    case 1:  // autoincrement, then a segmented key: descending string + unsigned, out when either is blank
      return BuildSpec(40,
                       {{{1, 4, 0, BTYPE_AUTOINCREMENT}},
                        {{5, 8, BKEY_DESCENDING | BKEY_DUPLICATES | BKEY_MANUAL_NULL | BKEY_MODIFIABLE, BTYPE_STRING,
                          -1, ' '},
                         {13, 2, BKEY_DUPLICATES | BKEY_MANUAL_NULL | BKEY_MODIFIABLE, BTYPE_UNSIGNED, -1, ' '}}},
                       1024);
    case 3: {  // every other type, in segments that mix them
      constexpr uint16_t dup = BKEY_DUPLICATES | BKEY_MODIFIABLE;
      return BuildSpec(80,
                       {{{1, 4, dup, BTYPE_DATE}},
                        {{5, 4, BKEY_DESCENDING | dup, BTYPE_DECIMAL}, {9, 8, dup, BTYPE_FLOAT}},
                        {{17, 4, dup, BTYPE_NUMERIC_STS}},
                        {{21, 8, dup | BKEY_CASE_INSENSITIVE, BTYPE_WSTRING}},
                        {{29, 16, 0, BTYPE_GUID}},
                        {{45, 2, dup, BTYPE_NUMERIC}, {47, 2, dup | BKEY_DESCENDING, BTYPE_LOGICAL}},
                        {{49, 4, dup, BTYPE_BFLOAT}, {53, 8, dup, BTYPE_CURRENCY}},
                        {{61, 8, dup, BTYPE_TIMESTAMP}, {69, 4, dup, BTYPE_TIME}},
                        {{73, 4, dup, BTYPE_MONEY}, {77, 4, dup | BKEY_CASE_INSENSITIVE, BTYPE_WZSTRING}}},
                       1024);
    }
    default:  // one string key without extended type, binary unsigned
      return BuildSpec(9, {{{1, 3, BKEY_MODIFIABLE}}, {{4, 2, BKEY_BINARY | BKEY_DUPLICATES | BKEY_MODIFIABLE}}},
                       1024);
  }
}

// An extended read's descriptor: mostly well formed, with fields and values
// that may fall anywhere, so that the parser's checks and the filter both
// get reached; then, sometimes, a few bytes scribbled over.
std::vector<uint8_t> ExtendedDescriptor(FuzzedDataProvider &in) {
  std::vector<uint8_t> d;
  auto put16 = [&](uint16_t v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
  };
  // Small numbers mostly: they land inside the records of GoodSpec.
  auto small = [&](uint16_t most) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint16_t>(0, most) : in.ConsumeIntegral<uint16_t>();
  };
  put16(0);
  d.push_back(in.ConsumeBool() ? 'U' : 'E');
  d.push_back(in.ConsumeBool() ? 'C' : 'G');
  put16(in.ConsumeIntegralInRange<uint16_t>(0, 4));
  const uint16_t terms = in.ConsumeIntegralInRange<uint16_t>(0, 4);
  put16(terms);
  static const uint8_t kTypes[] = {BTYPE_STRING,  BTYPE_INTEGER,     BTYPE_LSTRING,  BTYPE_ZSTRING, BTYPE_UNSIGNED,
                                   BTYPE_AUTOINCREMENT, BTYPE_FLOAT, BTYPE_DATE,   BTYPE_TIME,    BTYPE_DECIMAL,
                                   BTYPE_MONEY,   BTYPE_LOGICAL,     BTYPE_NUMERIC,  BTYPE_BFLOAT,  BTYPE_NUMERIC_STS,
                                   BTYPE_CURRENCY, BTYPE_TIMESTAMP,  BTYPE_WSTRING,  BTYPE_WZSTRING, BTYPE_GUID,
                                   12,            255};
  for (uint16_t i = 0; i < terms; ++i) {
    d.push_back(kTypes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypes) - 1)]);
    const uint16_t length = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint16_t>(0, 10) : small(60);
    put16(length);
    put16(small(45));
    d.push_back(in.ConsumeIntegral<uint8_t>() % 40);
    d.push_back(i + 1 == terms ? BEXT_LAST : in.ConsumeIntegralInRange<uint8_t>(0, 3));
    std::vector<uint8_t> value = in.ConsumeBytes<uint8_t>(std::min<uint16_t>(length, 64));
    value.resize(std::min<uint16_t>(length, 64), 0);
    d.insert(d.end(), value.begin(), value.end());
  }
  put16(small(20));
  const uint16_t fields = in.ConsumeIntegralInRange<uint16_t>(0, 4);
  put16(fields);
  for (uint16_t i = 0; i < fields; ++i) {
    put16(small(45));
    put16(small(45));
  }
  const uint16_t total = in.ConsumeIntegralInRange(0, 8) == 0 ? in.ConsumeIntegral<uint16_t>()
                                                              : static_cast<uint16_t>(d.size());
  d[0] = static_cast<uint8_t>(total);
  d[1] = static_cast<uint8_t>(total >> 8);
  for (int i = in.ConsumeIntegralInRange(0, 2); i > 0 && !d.empty(); --i)
    d[in.ConsumeIntegralInRange<std::size_t>(0, d.size() - 1)] = in.ConsumeIntegral<uint8_t>();
  return d;
}

// A buffer of exactly `n` bytes on the heap (none when n is 0).
struct Buffer {
  explicit Buffer(std::size_t n) : size(n), bytes(n > 0 ? static_cast<uint8_t *>(std::malloc(n)) : nullptr) {}
  ~Buffer() { std::free(bytes); }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  std::size_t size;
  uint8_t *bytes;
};

// A name in the key buffer; the names stay inside the run's directory.
const char *const kNames[] = {"a.btr", "b.btr", "a.btr   ", "", "missing.btr", "sub/c.btr", "a.btr\0junk", "  "};
const std::size_t kNameCount = sizeof kNames / sizeof kNames[0];

void Call(uint16_t op, uint8_t *block, Buffer &data, bool nullData, bool nullLength, Buffer &key, bool nullKey,
          int8_t keyNumber) {
  uint32_t len = static_cast<uint32_t>(data.size);
  const int16_t st = BTRCALL(op, block, nullData ? nullptr : data.bytes, nullLength ? nullptr : &len,
                             nullKey ? nullptr : key.bytes, static_cast<uint8_t>(key.size), keyNumber);
  if (!KnownStatus(st)) Fail("unknown status", st);
  if (!nullLength && len > data.size) Fail("data length grew past the buffer", len);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("KORVO_RECMGR_OWNER_COST", "min", 1);  // Set Owner's hash at its least: inputs stay fast
  std::string tmpl = (fs::temp_directory_path() / "korvo-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) Fail("mkdtemp", 0);
  g_dir = tmpl;
  fs::create_directory(g_dir + "/sub");
  // The blocks of one input lock each other's records: a waiting read
  // gives up at once instead of after seconds.
  setenv("KORVO_RECMGR_LOCK_WAIT_MS", "1", 0);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, std::size_t size) {
  FuzzedDataProvider in(input, size);
  BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0);
  for (const char *name : {"a.btr", "b.btr", "sub/c.btr"}) {
    std::error_code ec;
    fs::remove(g_dir + "/" + name, ec);
  }
  {
    std::string dir = g_dir;
    uint32_t len = 0;
    if (BTRCALL(BOP_SET_DIRECTORY, nullptr, nullptr, &len, dir.data(), static_cast<uint8_t>(dir.size() + 1), 0) != 0)
      Fail("set directory", 0);
  }

  // The file the calls work on: a sound file specification or one from the input.
  const int which = in.ConsumeIntegralInRange(0, 4);
  std::vector<uint8_t> spec = which < 4 ? GoodSpec(which) : in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 120));
  {
    char name[] = "a.btr";
    uint32_t len = static_cast<uint32_t>(spec.size());
    const int16_t st = BTRCALL(BOP_CREATE, nullptr, spec.empty() ? nullptr : spec.data(), &len, name, 6, 0);
    if (!KnownStatus(st)) Fail("create status", st);
    if (which < 4 && st != 0) Fail("a sound file specification was refused", st);
  }

  constexpr std::size_t kBlocks = 3;
  std::vector<std::vector<uint8_t>> blocks(kBlocks, std::vector<uint8_t>(KORVO_POS_BLOCK_SIZE, 0));
  static const uint16_t kOps[] = {BOP_INSERT, BOP_UPDATE, BOP_DELETE, BOP_GET_EQUAL, BOP_GET_NEXT, BOP_GET_PREVIOUS,
                                  BOP_GET_GREATER, BOP_GET_GE, BOP_GET_LESS, BOP_GET_LE, BOP_GET_FIRST,
                                  BOP_GET_LAST, BOP_STAT, BOP_GET_POSITION, BOP_GET_DIRECT, BOP_STEP_NEXT,
                                  BOP_STEP_FIRST, BOP_STEP_LAST, BOP_STEP_PREVIOUS, BOP_VERSION,
                                  BOP_GET_DIRECTORY, BOP_CLOSE,
                                  BOP_GET_EQUAL + BOP_KEY_ONLY, BOP_GET_NEXT + BOP_KEY_ONLY,
                                  BOP_GET_PREVIOUS + BOP_KEY_ONLY, BOP_GET_GREATER + BOP_KEY_ONLY,
                                  BOP_GET_GE + BOP_KEY_ONLY, BOP_GET_FIRST + BOP_KEY_ONLY,
                                  BOP_GET_LAST + BOP_KEY_ONLY, BOP_GET_NEXT + BOP_LOCK_SINGLE_WAIT,
                                  BOP_GET_FIRST + BOP_LOCK_SINGLE_NOWAIT, BOP_GET_EQUAL + BOP_LOCK_MULTIPLE_WAIT,
                                  BOP_GET_LAST + BOP_LOCK_MULTIPLE_NOWAIT, BOP_UNLOCK,
                                  BOP_STEP_FIRST + BOP_LOCK_MULTIPLE_NOWAIT, BOP_GET_DIRECT + BOP_LOCK_SINGLE_WAIT,
                                  BOP_GET_EQUAL + BOP_KEY_ONLY + BOP_LOCK_SINGLE_NOWAIT,
                                  BOP_STEP_NEXT + BOP_LOCK_MULTIPLE_WAIT, BOP_CREATE_INDEX, BOP_DROP_INDEX};

  for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    uint8_t *block = blocks[in.ConsumeIntegralInRange<std::size_t>(0, kBlocks - 1)].data();
    switch (kind % 18) {
      case 0: {  // Open
        const char *name = kNames[in.ConsumeIntegralInRange<std::size_t>(0, kNameCount - 1)];
        Buffer key(in.ConsumeIntegralInRange<std::size_t>(0, 20));
        if (key.size > 0) {
          std::memset(key.bytes, 0, key.size);
          std::memcpy(key.bytes, name, std::min(key.size, std::strlen(name) + 1));
        }
        static const int8_t kModes[] = {0, 0, 0, -1, -2, -3, -4, 5};
        Buffer data(0);
        Call(BOP_OPEN, block, data, true, false, key, false, kModes[in.ConsumeIntegralInRange(0, 7)]);
        break;
      }
      case 1: {  // Create another file
        Buffer key(8);
        std::memcpy(key.bytes, "b.btr\0\0\0", 8);
        std::vector<uint8_t> s2 =
            in.ConsumeBool() ? GoodSpec(in.ConsumeIntegralInRange(0, 3)) : in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 100));
        Buffer data(s2.size());
        if (!s2.empty()) std::memcpy(data.bytes, s2.data(), s2.size());
        Call(BOP_CREATE, block, data, false, false, key, false, in.ConsumeBool() ? 0 : -1);
        break;
      }
      case 2: {  // Set Directory, inside the run's directory only
        std::string dir = g_dir + (in.ConsumeBool() ? "" : in.ConsumeBool() ? "/sub" : "/none");
        Buffer key(dir.size() + 1);
        std::memcpy(key.bytes, dir.c_str(), dir.size() + 1);
        Buffer data(0);
        Call(BOP_SET_DIRECTORY, nullptr, data, true, true, key, false, 0);
        break;
      }
      case 3: {  // What callers do to blocks by mistake
        uint8_t *other = blocks[in.ConsumeIntegralInRange<std::size_t>(0, kBlocks - 1)].data();
        switch (in.ConsumeIntegralInRange(0, 2)) {
          case 0: std::memmove(other, block, KORVO_POS_BLOCK_SIZE); break;
          case 1: std::memset(block, 0, KORVO_POS_BLOCK_SIZE); break;
          default: block[in.ConsumeIntegralInRange(0, KORVO_POS_BLOCK_SIZE - 1)] ^= in.ConsumeIntegral<uint8_t>(); break;
        }
        break;
      }
      case 4: {  // Bulk insert of whole records from the input
        const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 4);
        // The records must be of the length of the file the block is open
        // on: Stat tells it (a block that is not open gets BSTATUS_NO_OPEN
        // either way).
        std::vector<uint8_t> stat(4096);
        uint32_t statLength = static_cast<uint32_t>(stat.size());
        uint8_t statKey[255];
        const bool open = BTRCALL(BOP_STAT, block, stat.data(), &statLength, statKey, 255, 0) == 0;
        const uint16_t recordLength = open ? korvo::test::SpecRecordLength(stat.data()) : uint16_t{1};
        std::vector<uint8_t> records = in.ConsumeBytes<uint8_t>(count * recordLength);
        records.resize(count * recordLength, 0);
        std::size_t failed = 0;
        const int16_t st = korvo::recmgr::BulkInsert(block, records.empty() ? nullptr : records.data(), count, &failed);
        if (!KnownStatus(st)) Fail("bulk insert status", st);
        break;
      }
      case 5:
      case 6: {  // An extended read with a descriptor, in a data buffer of any length around it
        static const uint16_t kExtended[] = {BOP_GET_NEXT_EXTENDED, BOP_GET_PREVIOUS_EXTENDED,
                                             BOP_STEP_NEXT_EXTENDED, BOP_STEP_PREVIOUS_EXTENDED};
        const uint16_t op = kExtended[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
        const std::vector<uint8_t> desc = ExtendedDescriptor(in);
        const std::size_t room = in.ConsumeBool() ? desc.size() + in.ConsumeIntegralInRange<std::size_t>(0, 600)
                                                  : in.ConsumeIntegralInRange<std::size_t>(0, desc.size());
        Buffer data(room);
        if (room > 0) {
          std::memset(data.bytes, 0, room);
          std::memcpy(data.bytes, desc.data(), std::min(room, desc.size()));
        }
        Buffer key(in.ConsumeBool() ? 255 : in.ConsumeIntegralInRange<std::size_t>(0, 12));
        if (key.size > 0) std::memset(key.bytes, 0, key.size);
        const int8_t keyNumber = static_cast<int8_t>(in.ConsumeIntegralInRange(-1, 2));
        uint32_t len = static_cast<uint32_t>(room);
        const int16_t st = BTRCALL(op, block, data.bytes, &len, key.bytes, static_cast<uint8_t>(key.size), keyNumber);
        if (!KnownStatus(st)) Fail("unknown status", st);
        if (len > room) Fail("data length grew past the buffer", len);
        if (st == BSTATUS_SUCCESS || st == BSTATUS_END_OF_FILE || st == BSTATUS_FILTER_LIMIT ||
            st == BSTATUS_BUFFER_FULL) {
          // What came back must be records laid out end to end, exactly *dataLength.
          if (len < 2) Fail("extended read returned no count", len);
          std::size_t at = 2;
          for (unsigned n = data.bytes[0] | data.bytes[1] << 8; n > 0; --n) {
            if (len - at < 6) Fail("extended read: a record's head past the length", static_cast<long>(at));
            at += 6 + (data.bytes[at] | data.bytes[at + 1] << 8);
            if (at > len) Fail("extended read: a record past the length", static_cast<long>(at));
          }
          if (at != len) Fail("extended read: bytes after the records", static_cast<long>(at));
        }
        break;
      }
      default: {  // A call with buffers of the input's choosing
        const uint16_t op = in.ConsumeBool() ? kOps[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kOps) - 1)]
                                             : in.ConsumeIntegral<uint16_t>();
        if (op % 100 == BOP_RESET || op % 100 == BOP_CREATE || op % 100 == BOP_SET_DIRECTORY ||
            op % 100 == BOP_OPEN)
          break;  // those above, with names that stay in the directory
        Buffer data(in.ConsumeIntegralInRange<std::size_t>(0, 64) * (in.ConsumeBool() ? 1 : 7));
        const std::vector<uint8_t> fill = in.ConsumeBytes<uint8_t>(data.size);
        if (data.size > 0) {
          std::memset(data.bytes, 0, data.size);
          if (!fill.empty()) std::memcpy(data.bytes, fill.data(), fill.size());
        }
        Buffer key(in.ConsumeIntegralInRange<std::size_t>(0, 255));
        const std::vector<uint8_t> keyFill = in.ConsumeBytes<uint8_t>(std::min<std::size_t>(key.size, 16));
        if (key.size > 0) {
          std::memset(key.bytes, 0, key.size);
          if (!keyFill.empty()) std::memcpy(key.bytes, keyFill.data(), keyFill.size());
        }
        const uint8_t nulls = in.ConsumeIntegral<uint8_t>();
        const int8_t keyNumber = in.ConsumeBool() ? static_cast<int8_t>(in.ConsumeIntegralInRange(-3, 3))
                                                  : in.ConsumeIntegral<int8_t>();
        Call(op, block, data, nulls == 1, nulls == 2, key, nulls == 3, keyNumber);
        break;
      }
    }
  }

  BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0);
  for (const char *name : {"a.btr", "b.btr", "sub/c.btr"}) {
    const std::string path = g_dir + "/" + name;
    if (!fs::exists(path)) continue;
    std::vector<std::string> problems;
    const int16_t st = korvo::recmgr::CheckFile(path, &problems);
    if (st != 0) {
      for (const std::string &p : problems) std::fprintf(stderr, "%s: %s\n", name, p.c_str());
      Fail("a file written only through BTRCALL fails the check", st);
    }
  }
  return 0;
}
