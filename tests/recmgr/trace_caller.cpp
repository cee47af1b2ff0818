// A program whose calls the trace tests read, run with KORVO_RECMGR_TRACE
// and KORVO_RECMGR_TRACE_DATA of their choosing:
//   trace_caller FILE SCENARIO [THREADS CALLS]
// Each scenario makes FILE anew (the company fixture's layout, three
// records) unless it says otherwise, and prints its statuses, one a line.
//   set-owner, set-owner-biased, set-owner-again, set-owner-reads-free,
//   set-owner-encrypted, open-named, open-wrong-name, open-unowned-named,
//   clear-owner, create, buffers-reused, unknown-op, invalid-bias
//                    calls that carry kOwner (and kWrongOwner) in their buffers
//   password-name    names and locations that carry kPassword
//   walk             Get Equal+100, Get Next, Get First key-only, Stat
//   client           Open and Get Equal for a client identity, Get First on
//                    its block for the process's own named (3), Close
//   long             a record of 100 bytes with a 40-byte key: Get First
//   make             FILE only
//   threads T N      T threads on the FILE there is, each: Open, N Get First, Close
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "company_fixture.h"
#include "trace_caller.h"

using namespace korvo::test;

namespace {

void Say(int16_t st) { std::printf("%d\n", st); }

void Make(const std::string &path) {
  Say(CreateFile(path, CompanyLikeSpec()));
  Btr f(kRecLen);
  Say(f.Open(path));
  for (uint8_t i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    Say(f.Insert(Rec("C" + n, "smith", "F" + n, i)));
  }
}

// The name at the start of both of the call's buffers, zeros after it, as
// Set Owner takes it.
void PutName(Btr &f, const std::string &name) {
  std::memset(f.key, 0, sizeof f.key);
  std::memcpy(f.key, name.data(), name.size());
  std::fill(f.record.begin(), f.record.end(), 0);
  std::memcpy(f.record.data(), name.data(), name.size());
}

int16_t Named(Btr &f, uint16_t op, int8_t keyNumber, const std::string &name = kOwner) {
  PutName(f, name);
  f.length = static_cast<uint32_t>(name.size());
  return BTRCALL(op, f.block, f.record.data(), &f.length, f.key, sizeof f.key, keyNumber);
}

void Owned(const std::string &path) {
  Make(path);
  Btr f(kRecLen);
  Say(f.Open(path));
  Say(Named(f, BOP_SET_OWNER, BOWNER_ALL_ACCESS));
}

void SetOwnerOnce(const std::string &path, uint16_t op, int8_t mode, int times = 1) {
  Make(path);
  Btr f(kRecLen);
  Say(f.Open(path));
  for (int i = 0; i < times; ++i) Say(Named(f, op, mode));
}

void Scenario(const std::string &path, const std::string &which) {
  if (which == "set-owner") return SetOwnerOnce(path, BOP_SET_OWNER, BOWNER_ALL_ACCESS);
  if (which == "set-owner-biased") return SetOwnerOnce(path, BOP_SET_OWNER + BOP_LOCK_SINGLE_WAIT, BOWNER_ALL_ACCESS);
  if (which == "set-owner-again") return SetOwnerOnce(path, BOP_SET_OWNER, BOWNER_ALL_ACCESS, 2);
  if (which == "set-owner-reads-free") return SetOwnerOnce(path, BOP_SET_OWNER, BOWNER_READS_FREE);
  if (which == "set-owner-encrypted") return SetOwnerOnce(path, BOP_SET_OWNER, BOWNER_ENCRYPTED);
  if (which == "unknown-op") return SetOwnerOnce(path, 99, 0);
  if (which == "invalid-bias") return SetOwnerOnce(path, BOP_SET_OWNER + 500, 0);
  Btr f(kRecLen);
  if (which == "open-named" || which == "open-wrong-name" || which == "clear-owner") {
    Owned(path);
    Say(f.OpenNamed(path, which == "open-wrong-name" ? kWrongOwner : kOwner));
    if (which == "clear-owner") Say(Named(f, BOP_CLEAR_OWNER, 0));
    Say(f.Op(BOP_GET_FIRST));
    Say(f.Op(BOP_GET_NEXT));
  } else if (which == "open-unowned-named") {
    Make(path);
    Say(f.OpenNamed(path, kOwner));
    Say(f.Op(BOP_GET_FIRST));
  } else if (which == "create") {
    // The wrapper's 512-byte buffer: what lies past the file specification is
    // whatever an earlier call left there.
    std::vector<uint8_t> spec = CompanyLikeSpec();
    const std::size_t end = spec.size();
    spec.resize(512, 0);
    std::memcpy(spec.data() + end, kOwner.data(), kOwner.size());
    Say(CreateFile(path, spec));
  } else if (which == "buffers-reused") {
    // Every call leaves the owner's name where Set Owner put it, in both
    // buffers: only what a call wrote of a key or a record may show.
    Make(path);
    Say(f.Open(path));
    Say(Named(f, BOP_SET_OWNER, BOWNER_ALL_ACCESS));
    const uint16_t ops[] = {BOP_GET_NEXT, BOP_GET_POSITION, BOP_STAT, BOP_UNLOCK,
                            BOP_GET_FIRST + BOP_KEY_ONLY, BOP_GET_NEXT + BOP_KEY_ONLY, BOP_STEP_NEXT,
                            BOP_GET_DIRECT, BOP_DELETE, BOP_GET_NEXT, BOP_GET_FIRST};
    for (const uint16_t op : ops) {
      PutName(f, kOwner);
      f.length = kRecLen;
      Say(BTRCALL(op, f.block, f.record.data(), &f.length, f.key, sizeof f.key, op == BOP_UNLOCK ? -1 : 0));
    }
    PutName(f, kOwner);
    const Bytes rec = Rec("C9", "jones", "F9", 9);
    std::copy(rec.begin(), rec.end(), f.record.begin());
    f.length = kRecLen;
    Say(BTRCALL(BOP_INSERT, f.block, f.record.data(), &f.length, f.key, sizeof f.key, 0));
  } else if (which == "password-name") {
    for (const std::string &name : {"postgresql://korvo:" + kPassword + "@127.0.0.1:1/db/x.btr",
                                    "postgresql://127.0.0.1:1/db/x.btr?password=" + kPassword}) {
      Say(f.Open(name));
      Say(CreateFile(name, CompanyLikeSpec()));
      Say(SetDirectory(name));
    }
  } else if (which == "walk") {
    Make(path);
    Say(f.Open(path));
    Say(f.Seek(BOP_GET_EQUAL + BOP_LOCK_SINGLE_WAIT, LStr("C2", 6)));
    Say(f.Op(BOP_GET_NEXT));
    Say(f.Op(BOP_GET_FIRST + BOP_KEY_ONLY));
    Say(f.Seek(BOP_GET_EQUAL, LStr("C7", 6)));
  } else if (which == "client") {
    Make(path);
    const uint8_t client[KORVO_CLIENT_ID_SIZE] = {0xc1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2a};
    const uint8_t own[KORVO_CLIENT_ID_SIZE] = {};
    f.client = client;
    Say(f.Open(path));
    Say(f.Seek(BOP_GET_EQUAL, LStr("C2", 6)));
    f.client = own;
    Say(f.Op(BOP_GET_FIRST));
    f.client = client;
    Say(f.Close());
  } else if (which == "long") {
    Say(CreateFile(path, BuildSpec(100, {{{1, 40, 0, BTYPE_STRING}}})));
    Btr g(100);
    Say(g.Open(path));
    Bytes rec(100);
    for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i);
    Say(g.Insert(rec));
    Say(g.Op(BOP_GET_FIRST));
  } else if (which == "make") {
    Make(path);
  } else {
    std::fprintf(stderr, "trace_caller: no scenario %s\n", which.c_str());
    std::exit(2);
  }
}

// Each thread on a block of its own; the statuses are counted, not printed.
void Threads(const std::string &path, int threads, int calls) {
  std::vector<std::thread> all;
  std::vector<int> failures(static_cast<std::size_t>(threads), 0);
  for (int t = 0; t < threads; ++t) {
    all.emplace_back([&, t] {
      Btr f(kRecLen);
      int &failed = failures[static_cast<std::size_t>(t)];
      failed += f.Open(path) != 0;
      for (int i = 0; i < calls; ++i) failed += f.Op(BOP_GET_FIRST) != 0;
      failed += f.Close() != 0;
    });
  }
  int failed = 0;
  for (int t = 0; t < threads; ++t) {
    all[static_cast<std::size_t>(t)].join();
    failed += failures[static_cast<std::size_t>(t)];
  }
  std::printf("%d\n", failed);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: trace_caller FILE SCENARIO [THREADS CALLS]\n");
    return 2;
  }
  if (std::strcmp(argv[2], "threads") == 0 && argc == 5)
    Threads(argv[1], std::atoi(argv[3]), std::atoi(argv[4]));
  else
    Scenario(argv[1], argv[2]);
  BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0);
  return 0;
}
