// A second process on a record file, driven by the concurrency tests:
//   peer FILE update CODE NAME   Get Equal on CODE, then Update with NAME
//   peer FILE insert CODE NAME   Insert a new record
//   peer FILE name CODE          print the name stored under CODE
//   peer FILE lock CODE          Get Equal on CODE with a single lock, not waiting
//   peer FILE die CODE NAME      Begin Transaction, Insert, then die killed
//   peer FILE increment CODE N   N times, in a transaction of its own: Get
//                                Equal on CODE, the counter (bytes 20..27) + 1,
//                                Update, End; again when held off (80, 85)
//   peer FILE load CODE N        N transactions, each inserting CODE<i>a and
//                                CODE<i>b; prints "ack i" as each End returns
//                                0. At the first failure prints "failed ST",
//                                then opens again until it works, printing
//                                "reopen ST" for each status (at most once
//                                each in a row), then "back"
//   peer FILE addindex -         Create Index: a unique key on the tag byte
//   peer FILE dropindex N        Drop Index of key N
//   peer FILE checkpoint -       empties the file's log (a checkpoint
//                                that truncates it, straight through SQLite),
//                                trying for up to a second; prints 0 once it
//                                did, else the last SQLite result
//   peer FILE trim N             deletes the first N records along key 0
//                                (any file of records up to the company
//                                record's length), in one transaction
//   peer FILE percent KEY F,...  Get By Percentage on KEY (-1: physical
//                                order) at each fraction F; prints the
//                                first four bytes of each record found (an
//                                unsigned, little-endian) or its status
//   peer FILE fill N die|end     makes FILE anew (replacing it) with N
//                                records fed one by one (CreateWithRecords),
//                                or dies killed when asked for one more
// Prints the last status on standard output.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <korvo/recmgr_tools.h>

#include "company_fixture.h"

using namespace korvo::test;

namespace {

int16_t Txn(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

int16_t Increment(Btr &f, const std::string &code, int times) {
  for (int i = 0; i < times; ++i) {
    int16_t st = 0;
    do {
      if ((st = Txn(BOP_BEGIN_TRANSACTION)) != 0) return st;
      st = f.Seek(BOP_GET_EQUAL, LStr(code, 6));
      if (st == 0) {
        Bytes r = f.record;
        uint64_t n = 0;
        std::memcpy(&n, &r[20], sizeof n);
        ++n;
        std::memcpy(&r[20], &n, sizeof n);
        st = f.Update(r);
      }
      st = st == 0 ? Txn(BOP_END_TRANSACTION) : (Txn(BOP_ABORT_TRANSACTION), st);
    } while (st == BSTATUS_FILE_IN_USE || st == BSTATUS_CONFLICT);
    if (st != 0) return st;
  }
  return 0;
}

int16_t Load(Btr &f, const std::string &path, const std::string &code, int times) {
  int16_t st = 0;
  for (int i = 0; i < times && st == 0; ++i) {
    const std::string c = code + std::to_string(i);
    if ((st = Txn(BOP_BEGIN_TRANSACTION)) != 0) break;
    // Key 2 is unique too: four hex digits of 2i and 2i + 1.
    char a[16], b[16];
    std::snprintf(a, sizeof a, "%04x", 2 * i);
    std::snprintf(b, sizeof b, "%04x", 2 * i + 1);
    if ((st = f.Insert(Rec(c + "a", "load", a, 7))) == 0) st = f.Insert(Rec(c + "b", "load", b, 7));
    st = st == 0 ? Txn(BOP_END_TRANSACTION) : (Txn(BOP_ABORT_TRANSACTION), st);
    if (st == 0) std::printf("ack %d\n", i);
    std::fflush(stdout);
  }
  if (st == 0) return 0;
  std::printf("failed %d\n", st);
  int16_t last = -1;
  while ((st = f.Open(path)) != 0) {
    if (st != last) std::printf("reopen %d\n", st);
    std::fflush(stdout);
    last = st;
    usleep(50 * 1000);
  }
  std::printf("back\n");
  return 0;
}

// A reader of the file anywhere keeps the log from being emptied: tried
// again until none does, for up to a second.
int EmptyLog(const std::string &path) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // A connection that has read nothing yet has no log to checkpoint.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT count(*) FROM korvo_record", nullptr, nullptr, nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (int frames = -1, copied = -1; rc == SQLITE_OK || rc == SQLITE_BUSY;) {
    rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied);
    if (rc == SQLITE_OK && frames != 0) rc = SQLITE_BUSY;  // not emptied
    if (rc != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sqlite3_close(db);
  return rc;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  const std::string path = argv[1], cmd = argv[2], code = argv[3];
  const std::string name = argc > 4 ? argv[4] : "";
  if (cmd == "fill") {
    const int upTo = std::atoi(code.c_str());
    const std::vector<uint8_t> spec = CompanyLikeSpec();
    int fed = 0;
    Bytes r;
    const int16_t st = korvo::recmgr::CreateWithRecords(
        path, spec.data(), spec.size(), true, {}, [&](const uint8_t **record, uint32_t *length) -> int16_t {
          *record = nullptr;
          if (fed == upTo && name == "die") kill(getpid(), SIGKILL);
          if (fed == upTo) return BSTATUS_SUCCESS;
          r = Rec("N" + std::to_string(fed), "fill", std::to_string(fed), 8);
          ++fed;
          *record = r.data();
          *length = static_cast<uint32_t>(r.size());
          return BSTATUS_SUCCESS;
        });
    std::printf("%d\n", st);
    return 0;
  }
  if (cmd == "checkpoint") {
    std::printf("%d\n", EmptyLog(path));
    return 0;
  }
  Btr f(kRecLen);
  int16_t st = f.Open(path);
  if (st == 0 && cmd == "die") {
    if ((st = BTRCALL(BOP_BEGIN_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0)) == 0 &&
        (st = f.Insert(Rec(code, name, code.substr(0, 4), 9))) == 0) {
      std::fflush(stdout);
      kill(getpid(), SIGKILL);
    }
  } else if (st == 0 && cmd == "increment") {
    st = Increment(f, code, std::atoi(name.c_str()));
  } else if (st == 0 && cmd == "load") {
    st = Load(f, path, code, std::atoi(name.c_str()));
  } else if (st == 0 && cmd == "addindex") {
    // A unique key on the tag byte.
    std::vector<uint8_t> segs = BuildSpec(kRecLen, {{{32, 1, 0, BTYPE_UNSIGNED}}});
    segs.erase(segs.begin(), segs.begin() + BSPEC_FILE_SIZE);
    uint32_t len = static_cast<uint32_t>(segs.size());
    st = BTRCALL(BOP_CREATE_INDEX, f.block, segs.data(), &len, nullptr, 0, 0);
  } else if (st == 0 && cmd == "dropindex") {
    st = BTRCALL(BOP_DROP_INDEX, f.block, nullptr, nullptr, nullptr, 0, static_cast<int8_t>(std::stoi(code)));
  } else if (st == 0 && cmd == "trim") {
    st = Txn(BOP_BEGIN_TRANSACTION);
    for (int i = std::atoi(code.c_str()); st == 0 && i > 0; --i)
      if ((st = f.Op(BOP_GET_FIRST)) == 0) st = f.Op(BOP_DELETE);
    st = st == 0 ? Txn(BOP_END_TRANSACTION) : st;
  } else if (st == 0 && cmd == "percent") {
    for (std::size_t at = 0; st == 0 && at < name.size(); at = name.find(',', at) + 1) {
      Bytes r = LE(static_cast<uint16_t>(std::stoi(name.substr(at))), 2);
      r.resize(kRecLen, 0);
      uint32_t len = static_cast<uint32_t>(r.size());
      st = BTRCALL(BOP_GET_BY_PERCENTAGE, f.block, r.data(), &len, f.key, sizeof f.key,
                   static_cast<int8_t>(std::stoi(code)));
      if (st == 0) std::printf("%u\n", static_cast<unsigned>(SpecLoad32(r.data(), 0)));
      if (name.find(',', at) == std::string::npos) break;
    }
  } else if (st == 0 && cmd == "insert") {
    st = f.Insert(Rec(code, name, code.substr(0, 4), 9));
  } else if (st == 0 && cmd == "lock") {
    st = f.Seek(BOP_GET_EQUAL + BOP_LOCK_SINGLE_NOWAIT, LStr(code, 6));
  } else if (st == 0) {
    st = f.Seek(BOP_GET_EQUAL, LStr(code, 6));
    if (st == 0 && cmd == "update") {
      Bytes r = f.record;
      const Bytes n = LStr(name, 10);
      std::copy(n.begin(), n.end(), r.begin() + 6);
      st = f.Update(r);
    } else if (st == 0 && cmd == "delete") {
      st = f.Op(BOP_DELETE);
    } else if (st == 0 && cmd == "name") {
      std::printf("%.*s\n", f.record[6], reinterpret_cast<const char *>(&f.record[7]));
    }
  }
  std::printf("%d\n", st);
  return 0;
}
