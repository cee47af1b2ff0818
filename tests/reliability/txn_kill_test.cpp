// Several processes at once in transactions over three files, one of them
// with an owner (encrypted on disk), killed at random and at each step of
// End: a worker is killed after a number of acknowledged transactions the
// test draws, or kills itself when the record manager reports a step of a
// commit or of a recovery for the nth time. After every kill, with the other
// workers going on, the dead worker's books are checked against its own
// synced log: every acknowledged transaction is whole in every file, the one
// in flight whole in every file or in none. At the end no intent is left.
// KORVO_TXN_KILLS sets the number of kills (default 120, 40 under the
// sanitizers); thousands make the long run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <korvo/btrcall.h>
#include <korvo/recmgr_tools.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "child.h"
#include "inventory.h"
#include "support.h"
#include "txn_books.h"

namespace korvo::test {
namespace {

constexpr int kWorkers = 4;
const std::string kOwner = "k1ll3r";

// Where a worker may kill itself: each step of a commit over several files
// and of a recovery of one.
const char *const kSteps[] = {"intent written", "part committed", "committed", "part settled", "intent removed"};

#ifndef KORVO_TXN_DEFAULT_KILLS
#define KORVO_TXN_DEFAULT_KILLS 120
#endif

int Kills() {
  const char *env = std::getenv("KORVO_TXN_KILLS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : KORVO_TXN_DEFAULT_KILLS;
}

// The last transaction the worker's log acknowledges, 0 before any. Each
// life begins its log with the last transaction the files hold.
int64_t LastLogged(const std::string &log) {
  std::ifstream in(log);
  int64_t last = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) last = std::stoll(line);
  return last;
}

// A worker's books in one file: its row's transaction, and the records of
// each transaction still there (how many, and how many each says there are).
struct Books {
  int64_t row = 0;
  std::map<int64_t, std::pair<int64_t, int64_t>> txns;
  std::string problem;
};

Books Read(Btr &f, int worker) {
  Books out;
  const txnbooks::Key row = txnbooks::RowKey(worker);
  int16_t st = f.Seek(BOP_GET_EQUAL, {row.begin(), row.end()});
  if (st == BSTATUS_SUCCESS) {
    out.row = txnbooks::TxnOf(f.record);
  } else if (st != BSTATUS_KEY_NOT_FOUND) {
    out.problem = "row: " + std::to_string(st);
    return out;
  }
  const txnbooks::Key first = txnbooks::TxnKey(worker, 0, 0);
  const std::string prefix(reinterpret_cast<const char *>(first.data()), 4);
  for (st = f.Seek(BOP_GET_GE, {first.begin(), first.end()}); st == BSTATUS_SUCCESS; st = f.Op(BOP_GET_NEXT)) {
    if (std::string(reinterpret_cast<const char *>(f.record.data()), 4) != prefix) break;
    auto &t = out.txns[txnbooks::TxnOf(f.record)];
    ++t.first;
    t.second = txnbooks::CountOf(f.record);
  }
  if (st != BSTATUS_SUCCESS && st != BSTATUS_END_OF_FILE) out.problem = "walk: " + std::to_string(st);
  return out;
}

// What must hold of a dead worker whose log acknowledges `acked`: the same
// transaction v in every file's row, v the last acknowledged or the one in
// flight, and of the records exactly those of v and v - 1, all of them.
std::string Judge(const std::vector<Books> &files, int64_t acked, bool *inFlight) {
  const int64_t v = files.front().row;
  for (const Books &b : files) {
    if (!b.problem.empty()) return b.problem;
    if (b.row != v) return "rows at " + std::to_string(b.row) + " and " + std::to_string(v) + ": half a transaction";
  }
  if (v < acked) return "acknowledged " + std::to_string(acked) + " but the files hold " + std::to_string(v);
  if (v > acked + 1) return "the files hold " + std::to_string(v) + " past " + std::to_string(acked) + " + 1";
  *inFlight = v == acked + 1;
  for (const Books &b : files) {
    for (const auto &[k, t] : b.txns) {
      if (k != v && k != v - 1) return "records of " + std::to_string(k) + " left with row " + std::to_string(v);
      if (t.first != t.second) return std::to_string(t.first) + " of " + std::to_string(t.second) + " records of " +
                                      std::to_string(k);
    }
    for (int64_t k = std::max<int64_t>(1, v - 1); k <= v; ++k)
      if (b.txns.count(k) == 0) return "the records of " + std::to_string(k) + " are missing";
  }
  return "";
}

// Intents beside the files that nobody holds: a dead committer's, unsettled.
// `writing`: also those still being written, which a live committer holds
// only from a moment after it made them.
std::vector<std::string> LooseIntents(const std::string &dir, bool writing = true) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(".korvo-txn-", 0) != 0) continue;
    if (!writing && name.size() > 2 && name.compare(name.size() - 2, 2, ".w") == 0) continue;
    const int fd = open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone meanwhile
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type == F_UNLCK) out.push_back(name);
    close(fd);
  }
  closedir(d);
  return out;
}

// On a server a killed worker's session may still be running what it had
// sent, its COMMIT among it: its transaction is settled once the session
// is gone. A session the server keeps past a minute fails the test.
void AwaitSessionGone(int worker) {
  std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(ServerLocation().c_str()), PQfinish);
  ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
  const std::string name = txnbooks::SessionName(getpid(), worker);
  const char *values[] = {name.c_str()};
  for (int i = 0; i < 6000; ++i) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(
        PQexecParams(c.get(), "SELECT count(*) FROM pg_stat_activity WHERE application_name = $1", 1, nullptr,
                     values, nullptr, nullptr, 0),
        PQclear);
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQerrorMessage(c.get());
    if (std::string(PQgetvalue(r.get(), 0, 0)) == "0") return;
    usleep(10000);
  }
  FAIL() << "the session of killed worker " << worker << " is still there";
}

class Worker {
 public:
  Worker(int id, const std::string &log, std::vector<std::string> files) : id_(id), log_(log), files_(std::move(files)) {}

  // A new life: killed by the test after `acks` more acknowledgements, or
  // by itself at the `nth` report of `step` (none when nth is 0).
  void Start(uint32_t seed, int acks, const std::string &step, int nth) {
    std::vector<std::string> args = {std::to_string(id_), std::to_string(seed), log_, step.empty() ? "-" : step,
                                     std::to_string(nth)};
    args.insert(args.end(), files_.begin(), files_.end());
    child_ = std::make_unique<Child>(KORVO_TXN_WORKER, args);
    step_ = step;
    nth_ = nth;
    acked_ = 0;
    acksLeft_ = acks;
    seen_ = 0;
  }
  // True once it said it is ready; false when it died before. A worker
  // that says neither in the time fails the test.
  bool WaitReady() {
    if (child_->WaitForLine("R", std::chrono::seconds(300))) return true;
    EXPECT_TRUE(child_->ended()) << "worker " << id_ << " is stuck in its Open";
    for (const std::string &line : child_->lines()) EXPECT_EQ(line.rfind("E ", 0), std::string::npos) << line;
    return false;
  }

  // Reads what the worker said; true when its life is over (it died, or
  // it acknowledged what it was let to). A line "E ..." fails the test.
  bool Poll(std::string *error) {
    child_->ReadFor(std::chrono::milliseconds(2));
    for (; seen_ < child_->lines().size(); ++seen_) {
      const std::string &line = child_->lines()[seen_];
      if (line.rfind("E ", 0) == 0) *error = line;
      if (line.rfind("A ", 0) == 0) ++acked_;
    }
    return child_->ended() || acked_ >= acksLeft_;
  }
  bool Ended() {
    child_->ReadFor(std::chrono::milliseconds(2));
    return child_->ended();
  }
  void Kill() {
    child_->Kill();
    if (OnServer()) AwaitSessionGone(id_);
  }
  // How the life that ended was to end, and the last lines it said (few:
  // a worker blocked on a full pipe would hold its files meanwhile).
  std::string Story() const {
    std::string out = "kill at " + (step_.empty() ? std::string("acks") : step_ + " #" + std::to_string(nth_)) + ":";
    const auto &lines = child_->lines();
    for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i) out += " | " + lines[i];
    return out;
  }
  int acked() const { return acked_; }
  int id() const { return id_; }
  const std::string &log() const { return log_; }

 private:
  int id_;
  std::string log_;
  std::vector<std::string> files_;
  std::unique_ptr<Child> child_;
  int acked_ = 0, acksLeft_ = 0;
  std::size_t seen_ = 0;
  std::string step_;
  int nth_ = 0;
};

// Three empty files, the last with an owner: encrypted on disk.
void MakeFiles(const std::string (&paths)[3]) {
  for (const std::string &p : paths) ASSERT_EQ(CreateFile(p, txnbooks::Spec()), 0);
  Btr f(txnbooks::kLength);
  ASSERT_EQ(f.Open(paths[2]), 0);
  std::string name = kOwner, data = kOwner;
  uint32_t len = static_cast<uint32_t>(data.size());
  const int mode = OnServer() ? BOWNER_ALL_ACCESS : BOWNER_ENCRYPTED;
  ASSERT_EQ(BTRCALL(BOP_SET_OWNER, f.block, data.data(), &len, name.data(), static_cast<uint8_t>(name.size()),
                    static_cast<int8_t>(mode)),
            0);
}

// One worker alone, killed at the first report of each step of End: the
// next opener of the files finds the transaction whole or absent and leaves
// no intent behind, whether it opens a plain file first (without the owned
// file's key then) or the owned one.
TEST(TxnKill, EachStepOfEndKilledIsSettledByTheNextOpener) {
  KORVO_DISK_ONLY();
  for (const char *step : kSteps) {
    for (int first : {0, 2}) {
      SCOPED_TRACE(std::string(step) + ", opening file " + std::to_string(first) + " first");
      TempDir dir;
      const std::string paths[3] = {dir.File("a.btr"), dir.File("b.btr"), dir.File("owned.btr")};
      ASSERT_NO_FATAL_FAILURE(MakeFiles(paths));
      const std::string log = dir.path().string() + "/log";
      {
        Child w(KORVO_TXN_WORKER, {"0", "7", log, step, "1", kOwner, paths[0], paths[1], paths[2]});
        w.Wait();
      }
      std::vector<std::unique_ptr<Btr>> open;
      for (int i = 0; i < 3; ++i) {
        const int at = (first + i) % 3;
        open.push_back(std::make_unique<Btr>(txnbooks::kLength));
        ASSERT_EQ(at == 2 ? open.back()->OpenNamed(paths[at], kOwner) : open.back()->Open(paths[at]), 0);
      }
      std::vector<Books> books;
      for (auto &f : open) books.push_back(Read(*f, 0));
      bool inFlight = false;
      EXPECT_EQ(Judge(books, LastLogged(log), &inFlight), "");
      EXPECT_EQ(LooseIntents(dir.path().string()), std::vector<std::string>{});
    }
  }
}

TEST(TxnKill, EveryAcknowledgedTransactionIsWholeInEveryFileWhileOthersGoOn) {
  // A checkpoint asked for after nearly every commit, in this process and in
  // the workers (they take it from here): the kills fall on checkpointers
  // at work in several processes too.
  struct AskedOften {
    AskedOften() { setenv("KORVO_RECMGR_CHECKPOINT_PAGES", "2", 1); }
    ~AskedOften() { unsetenv("KORVO_RECMGR_CHECKPOINT_PAGES"); }
  } asked;
  TempDir dir;
  const std::string paths[3] = {dir.File("a.btr"), dir.File("b.btr"), dir.File("owned.btr")};
  ASSERT_NO_FATAL_FAILURE(MakeFiles(paths));
  const std::vector<std::string> args = {kOwner, paths[0], paths[1], paths[2]};
  // Open all along in this process: it must see each kill's outcome as a
  // new opener would, and its reads settle what a dead committer left.
  std::vector<std::unique_ptr<Btr>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Btr>(txnbooks::kLength));
    ASSERT_EQ(i == 2 ? held.back()->OpenNamed(paths[i], kOwner) : held.back()->Open(paths[i]), 0);
  }

  std::mt19937 rng(static_cast<uint32_t>(std::random_device{}()));
  const auto seed = static_cast<uint32_t>(rng());
  SCOPED_TRACE("seed " + std::to_string(seed));
  rng.seed(seed);
  // A new life for `w`; false when it died before it was ready (killed at
  // a step of the recovery its Open does).
  auto start = [&](Worker &w) {
    // Half the lives end at a step, the others after some acknowledgements.
    const bool atStep = rng() % 2 == 0;
    const std::string step = atStep ? kSteps[rng() % std::size(kSteps)] : "";
    w.Start(static_cast<uint32_t>(rng()), 1 + static_cast<int>(rng() % 12), step,
            atStep ? 1 + static_cast<int>(rng() % 6) : 0);
    return w.WaitReady();
  };
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.push_back(std::make_unique<Worker>(i, dir.path().string() + "/log" + std::to_string(i),
                                               std::vector<std::string>(args.begin(), args.end())));
  }

  int kills = 0, inFlightWhole = 0, settledLater = 0;
  int64_t acknowledged = 0;
  auto check = [&](Worker &w, const std::string &when) {
    std::vector<Books> books;
    for (auto &f : held) books.push_back(Read(*f, w.id()));
    const int64_t acked = LastLogged(w.log());
    bool inFlight = false;
    const std::string problem = Judge(books, acked, &inFlight);
    if (!problem.empty()) {
      std::string rows;
      for (const Books &b : books) rows += " " + std::to_string(b.row);
      for (int i = 0; i < 3; ++i) {
        Btr f(txnbooks::kLength);
        const int16_t st = i == 2 ? f.OpenNamed(paths[i], kOwner) : f.Open(paths[i]);
        rows += st != 0 ? " open " + std::to_string(st) : " new " + std::to_string(Read(f, w.id()).row);
      }
      FAIL() << "worker " << w.id() << " " << when << ": " << problem << "; rows" << rows << "; log " << acked << "; "
             << w.Story();
    }
    inFlightWhole += inFlight;
    acknowledged += w.acked();
  };
  // Ends a life of `w` and starts the next, until one gets ready.
  auto replace = [&](Worker &w) {
    do {
      w.Kill();
      ++kills;
      check(w, "after kill " + std::to_string(kills));
    } while (!::testing::Test::HasFailure() && !start(w));
  };
  for (auto &w : workers) {
    if (!start(*w)) {
      ASSERT_NO_FATAL_FAILURE(replace(*w));
    }
  }
  while (kills < Kills()) {
    for (auto &w : workers) {
      std::string error;
      if (!w->Poll(&error)) continue;
      ASSERT_EQ(error, "") << "worker " << w->id();
      replace(*w);
      ASSERT_FALSE(::testing::Test::HasFailure());
      // Its new life's Open settled what its last one left. A loose intent
      // is then another dead worker's, or one whose settler could not put a
      // file of it back at that moment and left it to the next reader of
      // that file: gone once every live worker has made two more
      // transactions, which read every file. One still there then is named
      // by no file, or cannot be settled: it would stay.
      if (!OnServer()) {
        const std::vector<std::string> loose = LooseIntents(dir.path().string(), false);
        if (!loose.empty() && std::none_of(workers.begin(), workers.end(), [](auto &o) { return o->Ended(); })) {
          const std::string path = dir.path().string() + "/" + loose.front();
          std::ifstream in(path);
          const std::string text(std::istreambuf_iterator<char>(in), {});
          std::vector<int> from;
          for (auto &o : workers) from.push_back(o->acked());
          for (bool moved = false; !moved && access(path.c_str(), F_OK) == 0;) {
            moved = true;
            for (std::size_t i = 0; i < workers.size(); ++i) {
              std::string said;
              workers[i]->Poll(&said);
              ASSERT_EQ(said, "") << "worker " << workers[i]->id();
              moved = moved && (workers[i]->Ended() || workers[i]->acked() >= from[i] + 2);
            }
          }
          if (access(path.c_str(), F_OK) == 0) {
            std::string stories;
            for (auto &o : workers) stories += "\nworker " + std::to_string(o->id()) + " " + o->Story();
            FAIL() << "after kill " << kills << " " << loose.front() << " stays: " << text << stories;
          }
          ++settledLater;
        }
      }
    }
  }
  for (auto &w : workers) {
    w->Kill();
    ASSERT_NO_FATAL_FAILURE(check(*w, "at the end"));
  }
  // Everything a committer left is settled by the next opener of the files.
  held.clear();
  for (int i = 0; i < 3; ++i) {
    Btr f(txnbooks::kLength);
    ASSERT_EQ(i == 2 ? f.OpenNamed(paths[i], kOwner) : f.Open(paths[i]), 0);
  }
  if (!OnServer()) {
    EXPECT_EQ(LooseIntents(dir.path().string()), std::vector<std::string>{});
    for (int i = 0; i < 2; ++i) EXPECT_EQ(CheckSound(paths[i], false), std::vector<std::string>{}) << paths[i];
    std::vector<std::string> problems;
    EXPECT_EQ(recmgr::CheckFile(paths[2], kOwner, &problems), 0) << (problems.empty() ? "" : problems.front());
  }
  RecordProperty("kills", kills);
  RecordProperty("acknowledged", static_cast<int>(acknowledged));
  std::printf(
      "%d kills, %lld transactions acknowledged and checked, %d in flight found whole, %d intents settled by a "
      "later reader\n",
      kills, static_cast<long long>(acknowledged), inFlightWhole, settledLater);
}

}  // namespace
}  // namespace korvo::test
