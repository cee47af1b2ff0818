#include "sql_table.h"

#include "cp1252.h"
#include "errors.h"
#include "fields.h"
#include "key_choice.h"
#include "sql_values.h"
#include "status_text.h"
#include "stored_description.h"

#include <korvo/btrcall.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

namespace korvo::tool {

using Bytes = std::vector<uint8_t>;

struct RecordTables::Source {
  std::string name;
  std::string path;
  std::unique_ptr<RecordFile> file;  // the first cursor's block; the others open their own
  bool fileInUse = false;
  std::vector<std::unique_ptr<RecordFile>> spare;
  FileStat stat;
  Description d;
  std::optional<std::size_t> lowestKey;  // index into d.keys
  // For each field, the keys whose first segment is that field.
  std::vector<std::vector<std::size_t>> keysOf;
  int variableColumn = -1;
  int positionColumn = -1;
  std::string declared;  // the CREATE TABLE that sqlite3_declare_vtab takes

  std::size_t readLength() const { return d.variable ? KORVO_MAX_RECORD_LENGTH : d.record_length; }
};

SqlReads &SqlReadCounts() {
  static SqlReads reads;
  return reads;
}

namespace {

using Source = RecordTables::Source;

// Get Next Extended's batches: the first small, for a lookup that wants a
// record or two, doubling up to about a mebibyte.
constexpr std::size_t kFirstBatch = 8;
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
// The walk back over a bound's equals reads no more than a byte of each.
constexpr uint16_t kBackBatch = 4096;

uint16_t Load16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Load32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Put16(Bytes &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

std::string Quoted(const std::string &identifier) {
  std::string out = "\"";
  for (const char c : identifier) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

bool SameNameIgnoringCase(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A filter term of an extended read: the first segment against a bound.
struct Term {
  const SegmentDesc *segment = nullptr;
  uint8_t comparison = 0;
  Bytes value;
};

Bytes Descriptor(bool atCurrent, const std::optional<Term> &term, uint16_t wanted, uint16_t extracted) {
  Bytes d;
  Put16(d, 0);
  d.push_back(atCurrent ? 'E' : 'U');
  d.push_back(atCurrent ? 'G' : 'C');
  Put16(d, term ? 1 : 0);  // the first record past the bound ends the call
  Put16(d, term ? 1 : 0);
  if (term) {
    const SegmentDesc &s = *term->segment;
    d.push_back(static_cast<uint8_t>(s.type));
    Put16(d, s.length);
    Put16(d, s.offset);
    d.push_back(static_cast<uint8_t>(term->comparison + (s.case_insensitive ? BEXT_CASE_INSENSITIVE : 0)));
    d.push_back(BEXT_LAST);
    d.insert(d.end(), term->value.begin(), term->value.end());
  }
  Put16(d, wanted);
  Put16(d, 1);
  Put16(d, extracted);
  Put16(d, 0);
  d[0] = static_cast<uint8_t>(d.size());
  d[1] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

// Whether SQL's order of the field's values is the key's order of its
// bytes, so that a range of values is a range of the key. Text agrees only
// for bounds of printable ASCII (see BoundBytes); a GUID's text does not.
bool RangeAgrees(const SegmentDesc &segment) {
  return segment.type != FieldType::Guid && !segment.case_insensitive;
}

bool PrintableAscii(const std::string &text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// The bytes of the field that bound the key read, low or high end, or
// nothing when the key cannot hold the bound (the read then leaves it out).
// `equal`: the bound of an equality. Every value SQL puts inside the bound
// lies inside it in the key's order too:
//   float   0 bounds as -0 below and +0 above, which SQL holds equal;
//   string  the text zero-padded below; above, blank-padded for equality
//           (export drops both) and 0xFF-padded for a range;
//   wstring as string, in units of zero and 0xFFFF for a range;
//   text    a range only between printable ASCII bounds, where the order
//           of Windows-1252 and UTF-16 bytes is that of UTF-8.
std::optional<Bytes> BoundBytes(const FieldDesc &field, sqlite3_value *value, bool low, bool equal) {
  std::optional<std::string> text = FieldText(field, value);
  if (!text) return std::nullopt;
  const bool textual = IsText(field.type) || IsWideText(field.type);
  if (textual && !equal && !PrintableAscii(*text)) return std::nullopt;
  if ((field.type == FieldType::Float || field.type == FieldType::Bfloat) &&
      sqlite3_value_numeric_type(value) != SQLITE_TEXT && sqlite3_value_double(value) == 0)
    text = low ? "-0" : "0";
  Bytes record(field.offset + field.size, 0);
  try {
    if (StoreField(field, *text, record)) return std::nullopt;  // cut: no value of the field
  } catch (const ValueError &) {
    return std::nullopt;
  }
  Bytes bytes(record.begin() + field.offset, record.end());
  if (field.type == FieldType::String && !low) {
    const std::size_t used = Utf8ToCp1252(*text).size();
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end(), equal ? ' ' : 0xff);
  } else if (field.type == FieldType::Wstring && !equal) {
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(2 * text->size()), bytes.end(), low ? 0 : 0xff);
  }
  return bytes;
}

// idxNum: the plan, the key (an index into the description's keys) and
// which bounds follow in argv, in this order.
enum Plan { kWalk = 0, kPosition = 1, kKeyed = 2 };
constexpr int kKeyShift = 4;
constexpr int kEqual = 1 << 12, kLow = 1 << 13, kHigh = 1 << 14;

struct Table : sqlite3_vtab {
  Source *source = nullptr;
};

struct Cursor : sqlite3_vtab_cursor {
  Source *source = nullptr;
  RecordFile *block = nullptr;
  std::unique_ptr<RecordFile> own;
  std::array<uint8_t, KORVO_MAX_KEY_LENGTH> key{};

  // The walk: its operation, key and end, and where it stands.
  uint16_t op = 0;
  int keyNumber = 0;
  std::optional<Term> stop;
  bool atCurrent = true;
  bool more = false;
  std::size_t wanted = kFirstBatch;
  Bytes batch;
  std::size_t count = 0, index = 0, at = 0;

  // A record read whole (Get Direct, Step First), and a row that is that
  // record alone.
  Bytes whole;
  std::size_t wholeLength = 0;
  bool single = false;

  bool eof = true;
  const uint8_t *fixed = nullptr;
  uint32_t position = 0;
  bool fixedIsWhole = false;

  // The variable part of the current row, read by Get Direct on a block of
  // its own (the walk's must stay where it is).
  std::unique_ptr<RecordFile> direct;
  Bytes variable;
  std::size_t variableLength = 0;
  std::optional<uint32_t> variableOf;
};

int Fail(sqlite3_vtab *table, const std::string &message) {
  sqlite3_free(table->zErrMsg);
  table->zErrMsg = sqlite3_mprintf("%s", message.c_str());
  return SQLITE_ERROR;
}

int FailStatus(Cursor &c, int16_t status) {
  return Fail(c.pVtab, c.source->path + ": cannot read a record: " + StatusText(status));
}

// Runs `body`, turning what it throws into SQLite's error codes.
template <typename Body>
int Guarded(sqlite3_vtab *table, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return SQLITE_NOMEM;
  } catch (const std::exception &e) {
    return table != nullptr ? Fail(table, e.what()) : SQLITE_ERROR;
  }
}

int16_t Call(Cursor &c, RecordFile &block, uint16_t op, void *data, uint32_t *length, int keyNumber) {
  ++SqlReadCounts().calls[op];
  return BTRCALL(op, block.block(), data, length, c.key.data(), static_cast<uint8_t>(c.key.size()),
                 static_cast<int8_t>(keyNumber));
}

// A keyed or physical read that lands on one record, into `whole` (the
// key-only forms leave it as it is).
int16_t Land(Cursor &c, uint16_t op) {
  c.whole.resize(c.source->readLength());
  auto length = static_cast<uint32_t>(c.whole.size());
  const int16_t status = Call(c, *c.block, op, c.whole.data(), &length, c.keyNumber);
  c.wholeLength = length;
  return status;
}

int Fetch(Cursor &c) {
  const std::size_t fixed = c.source->d.record_length;
  const std::size_t entry = 2 + 4 + fixed;
  const Bytes descriptor = Descriptor(c.atCurrent, c.stop, static_cast<uint16_t>(c.wanted), static_cast<uint16_t>(fixed));
  c.batch.assign(std::max(descriptor.size(), 2 + c.wanted * entry), 0);
  std::copy(descriptor.begin(), descriptor.end(), c.batch.begin());
  auto length = static_cast<uint32_t>(c.batch.size());
  const int16_t status = Call(c, *c.block, c.op, c.batch.data(), &length, c.keyNumber);
  if (status != BSTATUS_SUCCESS && status != BSTATUS_END_OF_FILE && status != BSTATUS_BUFFER_FULL &&
      status != BSTATUS_FILTER_LIMIT)
    return FailStatus(c, status);
  c.count = Load16(c.batch.data());
  if (status == BSTATUS_BUFFER_FULL && c.count == 0) return FailStatus(c, status);
  SqlReadCounts().records += c.count;
  c.more = status == BSTATUS_SUCCESS || status == BSTATUS_BUFFER_FULL;
  c.atCurrent = false;
  c.index = 0;
  c.at = 2;
  c.wanted = std::min<std::size_t>({c.wanted * 2, kBatchBytes / entry, UINT16_MAX});
  return SQLITE_OK;
}

int Advance(Cursor &c) {
  c.variableOf.reset();
  if (c.single) {
    c.single = false;
    c.eof = true;
    return SQLITE_OK;
  }
  while (c.index == c.count) {
    if (!c.more) {
      c.eof = true;
      return SQLITE_OK;
    }
    if (const int rc = Fetch(c)) return rc;
  }
  const uint8_t *entry = c.batch.data() + c.at;
  c.position = Load32(entry + 2);
  c.fixed = entry + 6;
  c.fixedIsWhole = false;
  c.at += 6 + Load16(entry);
  ++c.index;
  c.eof = false;
  return SQLITE_OK;
}

// Walks back from where the block stands over the records that still
// satisfy `start`, so that the walk forward begins at the first of them: a
// key of several segments was sought with the first one's bound and zeros
// after it, and equals of the bound may lie before that.
int WalkBack(Cursor &c, const Term &start, bool fromCurrent) {
  bool atCurrent = fromCurrent;
  for (;;) {
    const Bytes descriptor = Descriptor(atCurrent, start, kBackBatch, 1);
    Bytes buffer(std::max<std::size_t>(descriptor.size(), 2 + kBackBatch * 7));
    std::copy(descriptor.begin(), descriptor.end(), buffer.begin());
    auto length = static_cast<uint32_t>(buffer.size());
    const int16_t status = Call(c, *c.block, BOP_GET_PREVIOUS_EXTENDED, buffer.data(), &length, c.keyNumber);
    atCurrent = false;
    if (status == BSTATUS_FILTER_LIMIT) {  // standing on the last record before the range
      c.atCurrent = false;
      return SQLITE_OK;
    }
    if (status == BSTATUS_END_OF_FILE) {  // the range starts with the key's first record
      const int16_t first = Land(c, BOP_GET_FIRST + BOP_KEY_ONLY);
      if (first != BSTATUS_SUCCESS) return FailStatus(c, first);
      c.atCurrent = true;
      return SQLITE_OK;
    }
    if (status != BSTATUS_SUCCESS && status != BSTATUS_BUFFER_FULL) return FailStatus(c, status);
  }
}

struct Bounds {
  bool none = false;  // a NULL bound: no row
  std::optional<Bytes> low, high;
};

int StartKeyed(Cursor &c, std::size_t keyIndex, const Bounds &b) {
  const KeyDesc &key = c.source->d.keys[keyIndex];
  const SegmentDesc &first = key.segments.front();
  const bool descending = first.descending;
  const std::optional<Bytes> &start = descending ? b.high : b.low;
  const std::optional<Bytes> &stop = descending ? b.low : b.high;
  c.op = BOP_GET_NEXT_EXTENDED;
  c.keyNumber = key.number;
  if (stop) c.stop = Term{&first, static_cast<uint8_t>(descending ? BEXT_GREATER_OR_EQUAL : BEXT_LESS_OR_EQUAL), *stop};
  if (!start) {
    const int16_t status = Land(c, BOP_GET_FIRST + BOP_KEY_ONLY);
    if (status == BSTATUS_END_OF_FILE) return SQLITE_OK;
    if (status != BSTATUS_SUCCESS) return FailStatus(c, status);
    c.more = true;
    return Advance(c);
  }
  c.key.fill(0);
  std::copy(start->begin(), start->end(), c.key.begin());
  int16_t status = Land(c, BOP_GET_GE + BOP_KEY_ONLY);
  if (key.segments.size() > 1) {
    const Term back{&first, static_cast<uint8_t>(descending ? BEXT_LESS_OR_EQUAL : BEXT_GREATER_OR_EQUAL), *start};
    bool fromCurrent = false;
    if (status == BSTATUS_END_OF_FILE) {
      status = Land(c, BOP_GET_LAST + BOP_KEY_ONLY);
      fromCurrent = true;
    }
    if (status == BSTATUS_END_OF_FILE) return SQLITE_OK;
    if (status != BSTATUS_SUCCESS) return FailStatus(c, status);
    if (const int rc = WalkBack(c, back, fromCurrent)) return rc;
  } else {
    if (status == BSTATUS_END_OF_FILE) return SQLITE_OK;
    if (status != BSTATUS_SUCCESS) return FailStatus(c, status);
    c.atCurrent = true;
  }
  c.more = true;
  return Advance(c);
}

int StartPhysical(Cursor &c) {
  const int16_t status = Land(c, BOP_STEP_FIRST);
  if (status == BSTATUS_END_OF_FILE) return SQLITE_OK;
  if (status != BSTATUS_SUCCESS) return FailStatus(c, status);
  c.op = BOP_STEP_NEXT_EXTENDED;
  c.atCurrent = true;
  c.more = true;
  return Advance(c);
}

int StartPosition(Cursor &c, sqlite3_value *value) {
  if (sqlite3_value_numeric_type(value) != SQLITE_INTEGER) return SQLITE_OK;
  const int64_t wanted = sqlite3_value_int64(value);
  if (wanted <= 0 || wanted > int64_t{UINT32_MAX}) return SQLITE_OK;
  c.whole.assign(c.source->readLength(), 0);
  const auto p = static_cast<uint32_t>(wanted);
  for (int i = 0; i < 4; ++i) c.whole[static_cast<std::size_t>(i)] = static_cast<uint8_t>(p >> (8 * i));
  auto length = static_cast<uint32_t>(c.whole.size());
  const Source &s = *c.source;
  const int keyNumber = s.lowestKey ? s.d.keys[*s.lowestKey].number : -1;
  const int16_t status = Call(c, *c.block, BOP_GET_DIRECT, c.whole.data(), &length, keyNumber);
  if (status == BSTATUS_INVALID_DATA_ACCESS) return SQLITE_OK;
  if (status != BSTATUS_SUCCESS) return FailStatus(c, status);
  ++SqlReadCounts().records;
  c.wholeLength = length;
  c.single = true;
  c.eof = false;
  c.fixed = c.whole.data();
  c.fixedIsWhole = true;
  c.position = p;
  return SQLITE_OK;
}

// The variable part of the current row.
int VariablePart(Cursor &c, std::span<const uint8_t> *out) {
  const std::size_t fixed = c.source->d.record_length;
  if (c.fixedIsWhole) {
    *out = std::span<const uint8_t>(c.whole.data(), c.wholeLength).subspan(fixed);
    return SQLITE_OK;
  }
  if (c.variableOf != c.position) {
    if (!c.direct) c.direct = c.source->file->AnotherBlock();
    c.variable.assign(KORVO_MAX_RECORD_LENGTH, 0);
    for (int i = 0; i < 4; ++i) c.variable[static_cast<std::size_t>(i)] = static_cast<uint8_t>(c.position >> (8 * i));
    auto length = static_cast<uint32_t>(c.variable.size());
    const Source &s = *c.source;
    const int keyNumber = s.lowestKey ? s.d.keys[*s.lowestKey].number : -1;
    const int16_t status = Call(c, *c.direct, BOP_GET_DIRECT, c.variable.data(), &length, keyNumber);
    if (status != BSTATUS_SUCCESS) return FailStatus(c, status);
    c.variableLength = length;
    c.variableOf = c.position;
  }
  *out = std::span<const uint8_t>(c.variable.data(), c.variableLength).subspan(std::min(fixed, c.variableLength));
  return SQLITE_OK;
}

int Connect(sqlite3 *db, void *aux, int argc, const char *const *argv, sqlite3_vtab **out, char **error) {
  auto &sources = *static_cast<const std::vector<std::unique_ptr<Source>> *>(aux);
  const std::size_t index = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : sources.size();
  if (index >= sources.size()) {
    *error = sqlite3_mprintf("no such record file");
    return SQLITE_ERROR;
  }
  Source *source = sources[index].get();
  if (const int rc = sqlite3_declare_vtab(db, source->declared.c_str())) return rc;
  sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
  auto *table = new (std::nothrow) Table;
  if (table == nullptr) return SQLITE_NOMEM;
  table->source = source;
  *out = table;
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab *table) {
  delete static_cast<Table *>(table);
  return SQLITE_OK;
}

int BestIndex(sqlite3_vtab *vtab, sqlite3_index_info *info) {
  const Source &s = *static_cast<Table *>(vtab)->source;
  // Counting the records would cost a walk over the file: a large one is
  // assumed, so that keyed reads win wherever they can be had.
  const double n = 1e6;
  struct Use {
    int equal = -1, low = -1, high = -1;
  };
  std::vector<Use> uses(s.d.keys.size());
  int position = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto &c = info->aConstraint[i];
    if (!c.usable) continue;
    if (c.iColumn == -1 || c.iColumn == s.positionColumn) {
      if (c.op == SQLITE_INDEX_CONSTRAINT_EQ) position = i;
      continue;
    }
    if (c.iColumn < 0 || static_cast<std::size_t>(c.iColumn) >= s.keysOf.size()) continue;
    for (const std::size_t k : s.keysOf[static_cast<std::size_t>(c.iColumn)]) {
      const bool range = RangeAgrees(s.d.keys[k].segments.front());
      switch (c.op) {
        case SQLITE_INDEX_CONSTRAINT_EQ: uses[k].equal = i; break;
        case SQLITE_INDEX_CONSTRAINT_GT:
        case SQLITE_INDEX_CONSTRAINT_GE: if (range) uses[k].low = i; break;
        case SQLITE_INDEX_CONSTRAINT_LT:
        case SQLITE_INDEX_CONSTRAINT_LE: if (range) uses[k].high = i; break;
        default: break;
      }
    }
  }
  if (position >= 0) {
    info->idxNum = kPosition;
    info->aConstraintUsage[position].argvIndex = 1;
    info->estimatedRows = 1;
    info->estimatedCost = 1;
    info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    info->idxStr = sqlite3_mprintf("Get Direct on position");
    info->needToFreeIdxStr = 1;
    return SQLITE_OK;
  }
  // The key that narrows most: an equality, a unique one of one segment
  // best, then both bounds, then one.
  std::optional<std::size_t> best;
  double bestRows = n;
  for (std::size_t k = 0; k < uses.size(); ++k) {
    const KeyDesc &key = s.d.keys[k];
    double rows = n;
    if (uses[k].equal >= 0)
      rows = !key.duplicates && key.segments.size() == 1 ? 1 : std::max(2.0, std::min(10.0, n / 2));
    else if (uses[k].low >= 0 && uses[k].high >= 0)
      rows = n / 16;
    else if (uses[k].low >= 0 || uses[k].high >= 0)
      rows = n / 4;
    if (rows < bestRows) {
      best = k;
      bestRows = rows;
    }
  }
  if (!best) {
    info->idxNum = kWalk;
    info->estimatedRows = static_cast<sqlite3_int64>(n);
    info->estimatedCost = n;
    return SQLITE_OK;
  }
  const Use &use = uses[*best];
  const KeyDesc &key = s.d.keys[*best];
  const std::string field = s.d.fields[std::find_if(s.keysOf.begin(), s.keysOf.end(), [&](const auto &keys) {
                                         return std::find(keys.begin(), keys.end(), *best) != keys.end();
                                       }) - s.keysOf.begin()].name;
  int flags = 0, argv = 0;
  std::string shown;
  if (use.equal >= 0) {
    flags |= kEqual;
    info->aConstraintUsage[use.equal].argvIndex = ++argv;
    shown = field + " =";
    if (bestRows <= 1) info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
  } else {
    if (use.low >= 0) {
      flags |= kLow;
      info->aConstraintUsage[use.low].argvIndex = ++argv;
      shown = field + " >";
    }
    if (use.high >= 0) {
      flags |= kHigh;
      info->aConstraintUsage[use.high].argvIndex = ++argv;
      shown += std::string(shown.empty() ? "" : ", ") + field + " <";
    }
  }
  info->idxNum = kKeyed | static_cast<int>(*best) << kKeyShift | flags;
  info->estimatedRows = static_cast<sqlite3_int64>(std::max(1.0, bestRows));
  info->estimatedCost = std::log2(n) + bestRows;
  info->idxStr = sqlite3_mprintf("key %d: %s", key.number, shown.c_str());
  info->needToFreeIdxStr = 1;
  return SQLITE_OK;
}

int Open(sqlite3_vtab *vtab, sqlite3_vtab_cursor **out) {
  return Guarded(vtab, [&] {
    Source &s = *static_cast<Table *>(vtab)->source;
    auto cursor = std::make_unique<Cursor>();
    cursor->source = &s;
    if (!s.fileInUse) {
      s.fileInUse = true;
      cursor->block = s.file.get();
    } else {
      if (s.spare.empty()) s.spare.push_back(s.file->AnotherBlock());
      cursor->own = std::move(s.spare.back());
      s.spare.pop_back();
      cursor->block = cursor->own.get();
    }
    *out = cursor.release();
    return SQLITE_OK;
  });
}

int Close(sqlite3_vtab_cursor *vc) {
  auto *c = static_cast<Cursor *>(vc);
  Source &s = *c->source;
  if (c->block == s.file.get())
    s.fileInUse = false;
  else
    s.spare.push_back(std::move(c->own));
  delete c;
  return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor *vc, int idxNum, const char *, int argc, sqlite3_value **argv) {
  auto &c = *static_cast<Cursor *>(vc);
  return Guarded(c.pVtab, [&] {
    c.eof = true;
    c.single = false;
    c.more = false;
    c.count = c.index = 0;
    c.stop.reset();
    c.atCurrent = true;
    c.wanted = kFirstBatch;
    c.variableOf.reset();
    const Source &s = *c.source;
    const int plan = idxNum & ((1 << kKeyShift) - 1);
    if (plan == kPosition) return argc > 0 ? StartPosition(c, argv[0]) : SQLITE_OK;
    if (plan == kWalk) {
      if (!s.lowestKey) return StartPhysical(c);
      return StartKeyed(c, *s.lowestKey, Bounds{});
    }
    const auto keyIndex = static_cast<std::size_t>((idxNum >> kKeyShift) & 0xff);
    const SegmentDesc &first = s.d.keys[keyIndex].segments.front();
    const auto field = std::find_if(s.d.fields.begin(), s.d.fields.end(), [&](const FieldDesc &f) {
      return f.offset == first.offset && f.size == first.length && f.type == first.type;
    });
    Bounds b;
    int arg = 0;
    const auto bound = [&](bool low, bool equal) -> std::optional<Bytes> {
      sqlite3_value *v = argv[arg];
      if (sqlite3_value_type(v) == SQLITE_NULL) b.none = true;
      return BoundBytes(*field, v, low, equal);
    };
    if (idxNum & kEqual) {
      b.low = bound(true, true);
      b.high = bound(false, true);
      ++arg;
    }
    if (idxNum & kLow) {
      b.low = bound(true, false);
      ++arg;
    }
    if (idxNum & kHigh) b.high = bound(false, false);
    if (b.none) return SQLITE_OK;  // nothing compares true with NULL
    return StartKeyed(c, keyIndex, b);
  });
}

int Next(sqlite3_vtab_cursor *vc) {
  auto &c = *static_cast<Cursor *>(vc);
  return Guarded(c.pVtab, [&] { return Advance(c); });
}

int Eof(sqlite3_vtab_cursor *vc) { return static_cast<Cursor *>(vc)->eof ? 1 : 0; }

int Column(sqlite3_vtab_cursor *vc, sqlite3_context *context, int column) {
  auto &c = *static_cast<Cursor *>(vc);
  return Guarded(c.pVtab, [&] {
    const Source &s = *c.source;
    if (column == s.positionColumn) {
      sqlite3_result_int64(context, c.position);
    } else if (column == s.variableColumn) {
      std::span<const uint8_t> part;
      if (const int rc = VariablePart(c, &part)) return rc;
      ResultVariablePart(context, *s.d.variable, part);
    } else {
      ResultField(context, s.d.fields[static_cast<std::size_t>(column)],
                  std::span<const uint8_t>(c.fixed, s.d.record_length));
    }
    return SQLITE_OK;
  });
}

int Rowid(sqlite3_vtab_cursor *vc, sqlite3_int64 *rowid) {
  *rowid = static_cast<Cursor *>(vc)->position;
  return SQLITE_OK;
}

const sqlite3_module &Module() {
  static const sqlite3_module module = [] {
    sqlite3_module m{};
    m.xCreate = Connect;
    m.xConnect = Connect;
    m.xBestIndex = BestIndex;
    m.xDisconnect = Disconnect;
    m.xDestroy = Disconnect;
    m.xOpen = Open;
    m.xClose = Close;
    m.xFilter = Filter;
    m.xNext = Next;
    m.xEof = Eof;
    m.xColumn = Column;
    m.xRowid = Rowid;
    // No xUpdate: SQLite refuses every write to the table.
    return m;
  }();
  return module;
}

}  // namespace

RecordTables::RecordTables(sqlite3 *db) : db_(db) {
  if (sqlite3_create_module_v2(db_, "korvo_records", &Module(), &sources_, nullptr) != SQLITE_OK)
    throw ToolError(std::string("cannot set up SQL: ") + sqlite3_errmsg(db_));
}

RecordTables::~RecordTables() = default;

void RecordTables::Add(const std::string &name, const std::string &path) {
  auto s = std::make_unique<Source>();
  s->name = name;
  s->path = path;
  s->file = std::make_unique<RecordFile>(path, RecordFile::Mode::ReadOnly);
  s->stat = s->file->Layout();
  s->d = LoadDescriptionWithFields(*s->file, s->stat, "sql");
  if (const std::optional<int> lowest = ChooseKey(path, s->stat, kLowestKey))
    for (std::size_t k = 0; k < s->d.keys.size(); ++k)
      if (s->d.keys[k].number == *lowest) s->lowestKey = k;
  s->keysOf.resize(s->d.fields.size());
  std::string columns;
  bool positionTaken = false;
  for (std::size_t f = 0; f < s->d.fields.size(); ++f) {
    const FieldDesc &field = s->d.fields[f];
    for (std::size_t k = 0; k < s->d.keys.size(); ++k) {
      // A null key leaves out records a condition on its first field may
      // still match (another segment null), and a collating sequence orders
      // by weights SQL does not know: such keys are never read by.
      const SegmentDesc &first = s->d.keys[k].segments.front();
      if (s->d.keys[k].null != NullKind::None || first.collating) continue;
      if (first.offset == field.offset && first.length == field.size && first.type == field.type)
        s->keysOf[f].push_back(k);
    }
    columns += (columns.empty() ? "" : ", ") + Quoted(field.name) + " " + SqlColumnType(field);
    positionTaken = positionTaken || SameNameIgnoringCase(field.name, "position");
  }
  int next = static_cast<int>(s->d.fields.size());
  if (s->d.variable) {
    s->variableColumn = next++;
    columns += (columns.empty() ? "" : ", ") + Quoted(s->d.variable->name) +
               (s->d.variable->kind == VariableDesc::Kind::Text ? " TEXT" : " BLOB");
    positionTaken = positionTaken || SameNameIgnoringCase(s->d.variable->name, "position");
  }
  // A field of that name keeps it; the position is still the rowid.
  if (!positionTaken) {
    s->positionColumn = next++;
    columns += ", position INTEGER";
  }
  s->declared = "CREATE TABLE x(" + columns + ")";
  sources_.push_back(std::move(s));
  const std::string sql = "CREATE VIRTUAL TABLE " + Quoted(name) + " USING korvo_records(" +
                          std::to_string(sources_.size() - 1) + ")";
  char *error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error != nullptr ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    sources_.pop_back();
    throw ToolError(path + ": cannot make it the table " + name + ": " + why);
  }
}

std::string RecordTables::Schema(const Source &s) {
  std::string out = "CREATE TABLE " + Quoted(s.name) + "(  -- " + s.path + "\n";
  const auto keys = [&](std::size_t f) {
    std::string text;
    for (const std::size_t k : s.keysOf[f])
      text += (text.empty() ? "  -- key " : ", key ") + std::to_string(s.d.keys[k].number);
    return text;
  };
  std::vector<std::string> lines;
  for (std::size_t f = 0; f < s.d.fields.size(); ++f)
    lines.push_back("  " + Quoted(s.d.fields[f].name) + " " + SqlColumnType(s.d.fields[f]));
  if (s.d.variable)
    lines.push_back("  " + Quoted(s.d.variable->name) +
                    (s.d.variable->kind == VariableDesc::Kind::Text ? " TEXT" : " BLOB"));
  if (s.positionColumn >= 0) lines.push_back("  position INTEGER");
  for (std::size_t i = 0; i < lines.size(); ++i)
    out += lines[i] + (i + 1 < lines.size() ? "," : "") + (i < s.keysOf.size() ? keys(i) : "") + "\n";
  return out + ");\n";
}

const std::string &RecordTables::Name(const Source &source) { return source.name; }
const std::string &RecordTables::Path(const Source &source) { return source.path; }

}  // namespace korvo::tool
