// Files on a server that goes away: a server stopped as by a crash in the
// middle of a load of transactions keeps every one it acknowledged and
// none by half, the client sees the session lost and then the server
// unreachable, and opens again once it is back. Several client processes
// on one file keep every increment. The load runs on a cluster of its own
// (scripts/pg-cluster), so that stopping it stops nobody else's tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "company_fixture.h"
#include "peer_run.h"

namespace korvo::test {
namespace {

std::string Shell(const std::string &cmd) {
  std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char line[512];
  while (p && std::fgets(line, sizeof line, p.get())) out += line;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<std::string> Lines(const std::string &file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool HasLine(const std::string &file, const std::string &prefix) {
  for (const std::string &l : Lines(file))
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// Waits for what another process does; never a measure of speed.
template <typename Pred>
bool WaitFor(Pred &&done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ServerFault : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnServer()) GTEST_SKIP() << "runs once, in the server's run";
    // The server's account must reach its directory inside ours.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0711));
    cluster_ = dir.path().string() + "/cluster";
    uri_ = Shell(std::string(KORVO_PG_CLUSTER) + " start " + cluster_ + " 2>/dev/null");
    if (uri_.rfind("postgresql://", 0) != 0) GTEST_SKIP() << "no PostgreSQL server to start here (postgresql-15)";
  }
  void TearDown() override {
    if (!uri_.empty()) Shell(std::string(KORVO_PG_CLUSTER) + " stop " + cluster_ + " immediate");
  }
  std::string Cluster(const std::string &what) { return Shell(std::string(KORVO_PG_CLUSTER) + " " + what + " " + cluster_); }
  std::string File(const std::string &name) { return uri_ + "/" + name; }

  TempDir dir;
  std::string cluster_, uri_;
};

TEST_F(ServerFault, AStoppedServerKeepsEveryAcknowledgedTransactionWhole) {
  const std::string path = File("load.btr");
  ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
  const std::string out = (dir.path() / "load.out").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string cmd = std::string(KORVO_PEER) + " '" + path + "' load L 9999 > " + out;
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  struct Reaper {  // the client never outlives the test
    pid_t pid;
    ~Reaper() {
      if (kill(pid, 0) == 0) kill(pid, SIGKILL);
      waitpid(pid, nullptr, WNOHANG);
    }
  } reaper{pid};
  ASSERT_TRUE(WaitFor([&] { return Lines(out).size() >= 30; })) << "the load got going";
  Shell(std::string(KORVO_PG_CLUSTER) + " stop " + cluster_ + " immediate");  // as by a crash
  ASSERT_TRUE(WaitFor([&] { return HasLine(out, "reopen"); })) << "the client noticed";
  Cluster("restart");
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) << "the client came back";

  std::set<int> acked;
  std::string failed, reopened;
  for (const std::string &l : Lines(out)) {
    if (l.rfind("ack ", 0) == 0) acked.insert(std::stoi(l.substr(4)));
    if (l.rfind("failed ", 0) == 0) failed = l;
    if (l.rfind("reopen ", 0) == 0 && reopened.empty()) reopened = l;
  }
  EXPECT_TRUE(failed == "failed 95" || failed == "failed 96") << failed;
  EXPECT_EQ(reopened, "reopen 96") << "a server that is down cannot be reached";
  EXPECT_TRUE(HasLine(out, "back"));

  Btr f(kRecLen);
  ASSERT_EQ(f.Open(path), 0) << "after the server is back, Open works";
  std::map<std::string, int> halves;
  for (int16_t st = f.Op(BOP_GET_FIRST); st == 0; st = f.Op(BOP_GET_NEXT)) {
    const std::string code(f.record.begin() + 1, f.record.begin() + 1 + f.record[0]);
    ++halves[code.substr(1, code.size() - 2)];
  }
  for (const int i : acked) EXPECT_EQ(halves[std::to_string(i)], 2) << "acknowledged transaction " << i;
  for (const auto &[i, n] : halves) EXPECT_EQ(n, 2) << "transaction " << i << " is there by half";
  EXPECT_LE(halves.size(), acked.size() + 1) << "at most the one in flight beyond those acknowledged";
}

TEST_F(ServerFault, EightClientsKeepEveryIncrement) {
  const std::string path = File("count.btr");
  ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
  {
    Btr f(kRecLen);
    ASSERT_EQ(f.Open(path), 0);
    ASSERT_EQ(f.Insert(Rec("N", "counter", "N", 1)), 0);
  }
  constexpr int kClients = 8, kEach = 40;
  std::vector<std::thread> clients;
  std::vector<std::string> outs(kClients);
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] { outs[i] = Peer("'" + path + "' increment N " + std::to_string(kEach)); });
  for (auto &t : clients) t.join();
  for (const std::string &o : outs) EXPECT_EQ(o, "0");
  Btr f(kRecLen);
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Seek(BOP_GET_EQUAL, LStr("N", 6)), 0);
  uint64_t n = 0;
  std::memcpy(&n, &f.record[20], sizeof n);
  EXPECT_EQ(n, uint64_t{kClients * kEach});
}

}  // namespace
}  // namespace korvo::test
