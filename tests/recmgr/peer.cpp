// A second process on a record file, driven by the concurrency tests:
//   peer FILE update CODE NAME   Get Equal on CODE, then Update with NAME
//   peer FILE insert CODE NAME   Insert a new record
//   peer FILE name CODE          print the name stored under CODE
//   peer FILE die CODE NAME      Begin Transaction, Insert, then die killed
//   peer FILE addindex -         Create Index: a unique key on the tag byte
//   peer FILE dropindex N        Drop Index of key N
// Prints the last status on standard output.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "company_fixture.h"

using namespace korvo::test;

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  const std::string path = argv[1], cmd = argv[2], code = argv[3];
  const std::string name = argc > 4 ? argv[4] : "";
  Btr f(kRecLen);
  int16_t st = f.Open(path);
  if (st == 0 && cmd == "die") {
    if ((st = BTRCALL(BOP_BEGIN_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0)) == 0 &&
        (st = f.Insert(Rec(code, name, code.substr(0, 4), 9))) == 0) {
      std::fflush(stdout);
      kill(getpid(), SIGKILL);
    }
  } else if (st == 0 && cmd == "addindex") {
    // A unique key on the tag byte.
    std::vector<uint8_t> segs = BuildSpec(kRecLen, {{{32, 1, 0, BTYPE_UNSIGNED}}});
    segs.erase(segs.begin(), segs.begin() + BSPEC_FILE_SIZE);
    uint32_t len = static_cast<uint32_t>(segs.size());
    st = BTRCALL(BOP_CREATE_INDEX, f.block, segs.data(), &len, nullptr, 0, 0);
  } else if (st == 0 && cmd == "dropindex") {
    st = BTRCALL(BOP_DROP_INDEX, f.block, nullptr, nullptr, nullptr, 0, static_cast<int8_t>(std::stoi(code)));
  } else if (st == 0 && cmd == "insert") {
    st = f.Insert(Rec(code, name, code.substr(0, 4), 9));
  } else if (st == 0) {
    st = f.Seek(BOP_GET_EQUAL, LStr(code, 6));
    if (st == 0 && cmd == "update") {
      Bytes r = f.record;
      const Bytes n = LStr(name, 10);
      std::copy(n.begin(), n.end(), r.begin() + 6);
      st = f.Update(r);
    } else if (st == 0 && cmd == "name") {
      std::printf("%.*s\n", f.record[6], reinterpret_cast<const char *>(&f.record[7]));
    }
  }
  std::printf("%d\n", st);
  return 0;
}
