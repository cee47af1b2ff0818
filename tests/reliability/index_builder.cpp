// The process the Create Index kill test kills while it builds a key:
//   index_builder FILE make N   a file of N records: a unique 4-byte number
//                               (key 0) and an 8-byte value, unique too
//   index_builder FILE build    says "S", then Create Index on the value
//                               (unique), then the status and "D"
#include <korvo/btrcall.h>
#include <korvo/recmgr_tools.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

using namespace korvo::test;

namespace {

constexpr std::size_t kLen = 16;

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  const std::string path = argv[1], cmd = argv[2];
  int16_t st = 0;
  if (cmd == "make" && argc > 3) {
    const auto n = static_cast<std::size_t>(std::stoul(argv[3]));
    st = CreateFile(path, BuildSpec(kLen, {{{1, 4, 0, BTYPE_UNSIGNED}}}));
    Btr f(kLen);
    if (st == 0) st = f.Open(path);
    std::vector<uint8_t> records(n * kLen, 0);
    for (std::size_t i = 0; i < n; ++i) {
      uint8_t *r = records.data() + i * kLen;
      const uint64_t value = (i + 1) * 0x9E3779B97F4A7C15ull;  // distinct for distinct i
      for (int b = 0; b < 4; ++b) r[b] = static_cast<uint8_t>((i + 1) >> (8 * b));
      for (int b = 0; b < 8; ++b) r[4 + b] = static_cast<uint8_t>(value >> (8 * b));
    }
    if (st == 0) st = korvo::recmgr::BulkInsert(f.block, records.data(), n, nullptr);
  } else if (cmd == "build") {
    Btr f(kLen);
    st = f.Open(path);
    std::vector<uint8_t> segs = BuildSpec(kLen, {{{5, 8, 0, BTYPE_UNSIGNED}}});
    segs.erase(segs.begin(), segs.begin() + BSPEC_FILE_SIZE);
    uint32_t len = static_cast<uint32_t>(segs.size());
    std::printf("S\n");
    std::fflush(stdout);
    if (st == 0) st = BTRCALL(BOP_CREATE_INDEX, f.block, segs.data(), &len, nullptr, 0, 0);
  }
  std::printf("%d\nD\n", st);
  return st == 0 ? 0 : 1;
}
