// A walk over a file on a server while another client commits without a
// notice (a raw transaction that raises the file's count of write
// transactions but sends nothing): the rows read ahead, those of the run
// being handed out and those of the next run sent before it was asked, hold
// on the notices alone only for a moment; after that the count tells, and
// the walk shows the change.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "company_fixture.h"

namespace korvo::test {
namespace {

constexpr int kRecords = 60;

std::string Code(int i) {
  char code[8];
  std::snprintf(code, sizeof code, "K%02d", i);
  return code;
}

using Result = std::unique_ptr<PGresult, void (*)(PGresult *)>;

struct SilentCase {
  const char *name;
  bool forward;
  int steps;  // calls after the first (or last) record before the change
  int ahead;  // how far past the current record the changed one is
};

class SilentCommit : public ::testing::TestWithParam<SilentCase> {
 protected:
  void SetUp() override {
    if (!OnServer()) GTEST_SKIP() << "a property of files on a server";
    path = dir.File("walk.btr");
    ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
    f = std::make_unique<Btr>(kRecLen);
    ASSERT_EQ(f->Open(path), 0);
    for (int i = 0; i < kRecords; ++i) ASSERT_EQ(f->Insert(Rec(Code(i), "adams", "F" + Code(i), 10)), 0);
    raw.reset(PQconnectdb(ServerLocation().c_str()));
    ASSERT_EQ(PQstatus(raw.get()), CONNECTION_OK) << PQerrorMessage(raw.get());
    // The catalog knows the file by the location's path after the database.
    const std::string base = dir.Location().substr(0, dir.Location().find('?'));
    const std::string name = base.substr(base.rfind('/') + 1) + "/walk.btr";
    const char *values[] = {name.c_str()};
    Result r(PQexecParams(raw.get(), "SELECT id FROM korvo.files WHERE name = convert_to($1, 'UTF8')", 1, nullptr,
                          values, nullptr, nullptr, 0),
             PQclear);
    ASSERT_EQ(PQntuples(r.get()), 1) << PQerrorMessage(raw.get());
    id = PQgetvalue(r.get(), 0, 0);
  }

  // Gives record `code` the tag 0x58 in one transaction of the raw client.
  void Retag(const std::string &code) {
    const Bytes data = Rec(code, "adams", "F" + code, 0x58);
    const Bytes form = {static_cast<uint8_t>(code[0]), static_cast<uint8_t>(code[1]), static_cast<uint8_t>(code[2]),
                        0, 0, 3};
    Exec("BEGIN");
    const std::string sql = "UPDATE korvo.r" + id + " SET data = $1, ver = ver + 1 WHERE k0 = $2";
    const char *values[] = {reinterpret_cast<const char *>(data.data()), reinterpret_cast<const char *>(form.data())};
    const int lengths[] = {static_cast<int>(data.size()), static_cast<int>(form.size())}, formats[] = {1, 1};
    Result r(PQexecParams(raw.get(), sql.c_str(), 2, nullptr, values, lengths, formats, 0), PQclear);
    ASSERT_STREQ(PQcmdTuples(r.get()), "1") << PQerrorMessage(raw.get());
    Exec("INSERT INTO korvo.c" + id + "(pid, n) VALUES (pg_backend_pid(), 1) ON CONFLICT (pid) DO UPDATE SET n = korvo.c" +
         id + ".n + 1");
    Exec("COMMIT");
  }

  void Exec(const std::string &sql) {
    Result r(PQexec(raw.get(), sql.c_str()), PQclear);
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(raw.get());
  }

  TempDir dir;
  std::string path, id;
  std::unique_ptr<Btr> f;
  std::unique_ptr<PGconn, void (*)(PGconn *)> raw{nullptr, PQfinish};
};

TEST_P(SilentCommit, TheWalkShowsItOnceTheNoticesAloneNoLongerHold) {
  const SilentCase &c = GetParam();
  const uint16_t step = c.forward ? BOP_GET_NEXT : BOP_GET_PREVIOUS;
  ASSERT_EQ(f->Op(c.forward ? BOP_GET_FIRST : BOP_GET_LAST), 0);
  for (int i = 0; i < c.steps; ++i) ASSERT_EQ(f->Op(step), 0);
  const int at = c.forward ? c.steps : kRecords - 1 - c.steps;
  const int changed = c.forward ? at + c.ahead : at - c.ahead;
  Retag(Code(changed));
  // Well past the 2 ms in which a run holds on the notices alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int i = 0; i < c.ahead; ++i) ASSERT_EQ(f->Op(step), 0);
  ASSERT_EQ(f->record[0], 3);
  EXPECT_EQ(std::string(f->record.begin() + 1, f->record.begin() + 4), Code(changed));
  EXPECT_EQ(f->record.back(), 0x58) << "a row read before the commit was handed out";
  int rest = 0;
  int16_t st = 0;
  while ((st = f->Op(step)) == 0) ++rest;
  EXPECT_EQ(st, BSTATUS_END_OF_FILE);
  EXPECT_EQ(rest, c.forward ? kRecords - 1 - changed : changed);
}

// The first run after a seek is 8 rows (K01..K08 forward) and the next one
// is sent as it comes (K09..K16), then the next (K17..K32) as that one is
// taken; the runs double from there.
INSTANTIATE_TEST_SUITE_P(Walks, SilentCommit,
                         ::testing::Values(SilentCase{"inside_the_first_run", true, 3, 3},
                                           SilentCase{"first_of_the_run_sent_ahead", true, 8, 1},
                                           SilentCase{"inside_the_run_sent_ahead", true, 8, 4},
                                           SilentCase{"first_of_the_run_sent_after_one_sent_ahead", true, 16, 1},
                                           SilentCase{"walking_back_first_of_the_run_sent_ahead", false, 8, 1},
                                           SilentCase{"walking_back_inside_the_run_sent_ahead", false, 8, 5}),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace korvo::test
