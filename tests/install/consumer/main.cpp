// A program outside the tree: creates a file through the wrapper, inserts,
// reads in key order and checks the statuses it is promised.
#include <korvo/btrcall.h>
#include <korvo/wrapper.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Takes one file through create, open, insert, an ordered read, refused calls and reset, using a
// single Korvo_rec tied to its own record and key buffers. Expect notes a wrong status and lets
// the run go on, so one run reports them all. The exit code is 0 when nothing failed, 1 otherwise,
// and 2 when no folder is given.
struct Rec {
  uint8_t len;
  char code[7];
};
// One length byte and seven characters; the key segment below is given the same 8 bytes, so
// padding would put them out of step.
static_assert(sizeof(Rec) == 8);

int failures = 0;

void Expect(int32_t got, int32_t want, const char *what) {
  if (got != want) {
    std::fprintf(stderr, "%s: status %d, expected %d\n", what, got, want);
    ++failures;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  Rec rec{};
  Rec key{};
  Korvo_rec F{};
  F.FilePath = std::string(argv[1]) + "/consumer.btr";
  // The full path again, as no Set Directory call is made before Open.
  F.FileName = F.FilePath;
  F.RecLen = sizeof rec;
  F.DataBuf = &rec;
  F.KeyBuf[0] = &key;

  // One key: lstring of 8 bytes at position 1, unique.
  uint8_t *s = F.SpecBuf;
  s[0] = sizeof rec;
  s[2] = 0x00, s[3] = 0x02;  // page size 512
  s[4] = 1;
  s[16] = 1, s[18] = 8;
  s[20] = BKEY_EXTENDED_TYPE & 0xff, s[21] = BKEY_EXTENDED_TYPE >> 8;
  s[26] = BTYPE_LSTRING;
  BtrOperation(F, BOP_CREATE, 0);
  Expect(F.Status, 0, "create");
  BtrOperation(F, BOP_OPEN, 0);
  Expect(F.Status, 0, "open");

  for (const char *code : {"delta", "alpha", "charlie", "bravo"}) {
    rec = Rec{};
    rec.len = static_cast<uint8_t>(std::strlen(code));
    std::memcpy(rec.code, code, rec.len);
    BtrOperation(F, BOP_INSERT, 0);
    Expect(F.Status, 0, code);
  }
  // The buffer still holds bravo from the loop's last pass, so this repeats a code already in the
  // file.
  BtrOperation(F, BOP_INSERT, 0);
  Expect(F.Status, BSTATUS_DUPLICATE_KEY, "duplicate insert");

  std::string order;
  for (BtrOperation(F, BOP_GET_FIRST, 0); F.Status == 0; BtrOperation(F, BOP_GET_NEXT, 0))
    order += std::string(rec.code, rec.len) + " ";
  Expect(F.Status, BSTATUS_END_OF_FILE, "end of file");
  if (order != "alpha bravo charlie delta ") {
    std::fprintf(stderr, "order: %s\n", order.c_str());
    ++failures;
  }
  key = Rec{};
  key.len = 4;
  std::memcpy(key.code, "zulu", 4);
  BtrOperation(F, BOP_GET_EQUAL, 0);
  Expect(F.Status, BSTATUS_KEY_NOT_FOUND, "get equal");
  // MaxKey was left at 0, so key 1 is already too high.
  BtrOperation(F, BOP_GET_FIRST, 1);
  Expect(F.Status, BSTATUS_INVALID_OPERATION, "key above MaxKey");
  const std::string message = BtrErrorMessage(F, BSTATUS_KEY_NOT_FOUND);
  if (message.find("4 - Key Not Found  : FILE - ") == std::string::npos) ++failures;
  BtrOperation(F, BOP_RESET, 0);
  Expect(F.Status, 0, "reset");
  std::printf("consumer: %s\n", failures == 0 ? "all good" : "FAILED");
  return failures == 0 ? 0 : 1;
}
