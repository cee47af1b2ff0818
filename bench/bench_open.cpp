// Open + Get First on the largest file: what a program pays before it shows
// its first record. Wall time; the close afterwards is not counted.
#include <algorithm>

#include "btr_block.h"
#include "company_data.h"
#include "raw_sqlite.h"
#include "pairs.h"

namespace korvo::bench {
namespace {

// Each side starts from nothing on every call and opens its own handle, so the cost of opening is
// inside each sample.
void OpenGetFirst(benchmark::State &state) {
  const std::string &path = CompanyFile(static_cast<std::size_t>(state.range(0)));
  const Side ours = [&] {
    BtrBlock b;
    const int64_t t0 = WallNs();
    int16_t st = b.TryOpen(path);
    if (st == 0) st = b.Op(BOP_GET_FIRST);
    const int64_t t = WallNs() - t0;
    // Get First is skipped when the open fails, so st holds the first nonzero status of the two
    // steps.
    if (st != 0) Fail("Open / Get First", st);
    benchmark::DoNotOptimize(b.record);
    return t;
  };
  const Side base = [&] {
    uint8_t record[kRecLen], key[kCodeLen];
    const int64_t t0 = WallNs();
    sqlite3 *db = nullptr;
    // Neither the open nor the prepare status is tested: after a failure s stays null, the step
    // does not return SQLITE_ROW, and found sends it to Fail.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM korvo_record ORDER BY k0 LIMIT 1", -1, &s, nullptr);
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    if (found) {
      std::memcpy(record, sqlite3_column_blob(s, 0), kRecLen);
      std::memcpy(key, record, kCodeLen);
    }
    const int64_t t = WallNs() - t0;
    // The blob belongs to the statement, so it must be copied before this call.
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    if (!found) Fail("raw open + first record", 0);
    benchmark::DoNotOptimize(record);
    benchmark::DoNotOptimize(key);
    return t;
  };
  RunPair(state, 1, ours, base);
}

}  // namespace

void RegisterOpen(const std::vector<int64_t> &sizes) {
  // Needs a non-empty list, because the iterator is dereferenced unchecked.
  Register("OpenGetFirst", *std::max_element(sizes.begin(), sizes.end()), OpenGetFirst);
}

}  // namespace korvo::bench
