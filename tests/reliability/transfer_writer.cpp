// The writer that the transfer test kills: transfers between two account
// files (transfer.h), each in a transaction. Before End it writes
// "B <count>", after End returned BSTATUS_SUCCESS "A <count>", each line
// in one write, so the test knows which transfers were acknowledged.
//   transfer_writer FILE_A FILE_B SEED
#include <unistd.h>

#include <random>
#include <string>

#include "support.h"
#include "transfer.h"
#include "writer_lines.h"

using namespace korvo::test;

namespace {


int16_t Txn(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

// Adds `delta` to the amount of record `id`.
void Add(Btr &f, uint32_t id, int64_t delta) {
  if (const int16_t st = f.Seek(BOP_GET_EQUAL, Int(id, 4))) Fail("seek", st);
  if (const int16_t st = f.Update(transfer::Record(id, transfer::Amount(f.record) + delta))) Fail("update", st);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  std::mt19937 rng(static_cast<uint32_t>(std::stoul(argv[3])));
  Btr a(transfer::kLength), b(transfer::kLength);
  if (const int16_t st = a.Open(argv[1])) Fail("open", st);
  if (const int16_t st = b.Open(argv[2])) Fail("open", st);
  if (const int16_t st = a.Seek(BOP_GET_EQUAL, Int(0, 4))) Fail("count", st);
  int64_t count = transfer::Amount(a.record);
  Say("R");
  for (;;) {
    const int64_t amount = 1 + rng() % 100;
    const bool fromA = rng() % 2 == 0;
    if (const int16_t st = Txn(rng() % 2 == 0 ? BOP_BEGIN_TRANSACTION : BOP_BEGIN_TRANSACTION + BOP_CONCURRENT))
      Fail("begin", st);
    Add(fromA ? a : b, static_cast<uint32_t>(1 + rng() % transfer::kAccounts), -amount);
    Add(fromA ? b : a, static_cast<uint32_t>(1 + rng() % transfer::kAccounts), amount);
    Add(a, 0, 1);
    Add(b, 0, 1);
    ++count;
    Say("B " + std::to_string(count));
    if (const int16_t st = Txn(BOP_END_TRANSACTION)) Fail("end", st);
    Say("A " + std::to_string(count));
  }
}
