// The process the owner kill test kills: it opens the file, says "R", then
// sets an encrypting owner (set) or clears it (clear), and says "A" when
// that returned BSTATUS_SUCCESS; or (hold) only keeps the file open.
//   owner_writer FILE set|clear|hold NAME
#include <korvo/btrcall.h>
#include <unistd.h>

#include <string>

#include "support.h"
#include "writer_lines.h"

using namespace korvo::test;

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  const std::string path = argv[1];
  const bool set = std::string(argv[2]) == "set";
  std::string name = argv[3];
  Btr f(32);
  if (const int16_t st = set ? f.Open(path) : f.OpenNamed(path, name)) Fail("open", st);
  Say("R");
  if (std::string(argv[2]) == "hold") {
    for (;;) pause();
  }
  std::string inKey = name, inData = name;
  uint32_t len = static_cast<uint32_t>(inData.size());
  const int16_t st = BTRCALL(set ? BOP_SET_OWNER : BOP_CLEAR_OWNER, f.block, inData.data(), &len, inKey.data(),
                             static_cast<uint8_t>(inKey.size()), BOWNER_ENCRYPTED);
  if (st != 0) Fail(set ? "set owner" : "clear owner", st);
  Say("A");
  return 0;
}
