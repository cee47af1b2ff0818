// Create Index over a whole file: a key on the name with duplicates, as key
// 1 has it, built over every record in one durable transaction. The
// baseline builds the same index over its clustered table's name column
// (raw_sqlite.h) with CREATE INDEX; wall time. Each side drops what it
// built before the next round, untimed.
#include <string>

#include "btr_block.h"
#include "company_data.h"
#include "raw_sqlite.h"
#include "pairs.h"

namespace korvo::bench {
namespace {

std::vector<uint8_t> NameSegment() {
  std::vector<uint8_t> seg(BSPEC_SEGMENT_SIZE, 0);
  auto put16 = [&](std::size_t at, uint16_t v) {
    seg[at] = static_cast<uint8_t>(v);
    seg[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(BSEG_POSITION, kNameOff + 1);
  put16(BSEG_LENGTH, kNameLen);
  put16(BSEG_FLAGS, BKEY_DUPLICATES | BKEY_MODIFIABLE | BKEY_CASE_INSENSITIVE | BKEY_EXTENDED_TYPE);
  seg[BSEG_EXTENDED_TYPE] = BTYPE_LSTRING;
  return seg;
}

void CreateIndex(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string oursPath = ScratchCopy(n, "index-ours");
  const std::string basePath = ScratchCopyOf(ClusteredFile(n), n, "index-base");
  BtrBlock b(oursPath);
  RawDb db(basePath);
  const Side ours = [&] {
    std::vector<uint8_t> seg = NameSegment();
    uint32_t len = static_cast<uint32_t>(seg.size());
    const int64_t t0 = WallNs();
    const int16_t st = BTRCALL(BOP_CREATE_INDEX, b.block, seg.data(), &len, nullptr, 0, 0);
    const int64_t t = WallNs() - t0;
    if (st != 0) Fail("Create Index", st);
    if (const int16_t dropped = BTRCALL(BOP_DROP_INDEX, b.block, nullptr, nullptr, nullptr, 0, 2))
      Fail("Drop Index", dropped);
    return t;
  };
  const Side base = [&] {
    const int64_t t0 = WallNs();
    db.Exec("BEGIN IMMEDIATE; CREATE INDEX raw_name2 ON raw_record(k1, d1); COMMIT");
    const int64_t t = WallNs() - t0;
    db.Exec("DROP INDEX raw_name2");
    return t;
  };
  RunPair(state, 1, ours, base);
}

}  // namespace

void RegisterIndex(const std::vector<int64_t> &sizes) {
  for (int64_t n : sizes) Register("CreateIndex", n, CreateIndex);
}

}  // namespace korvo::bench
