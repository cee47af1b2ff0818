// Null keys, null fields and the collating sequence through the utility:
// a description that has them, CSV, save and load, describe, copy.
#include "korvo_fixture.h"
#include "scores_file.h"

namespace korvo::tool {
namespace {

TEST_F(KorvoTest, NullFieldsAndKeysGoThroughCsvSaveAndLoad) {
  const std::string file = Create("scores.btr", ScoresJson());
  const Outcome in = Run({"import", file, Write("in.csv", ScoresCsv())});
  ASSERT_EQ(in.code, 0) << in.err;
  EXPECT_EQ(Export(file), ScoresCsv());

  // Along key 1 the blank name is left out, and export says so.
  const Outcome by_name = Run({"export", file, "--key", "1"});
  ASSERT_EQ(by_name.code, 0) << by_name.err;
  EXPECT_EQ(by_name.out, Row({"Id", "Name", "Score", "Day"}) + Row({"3", "A", "", "2024-01-02"}) +
                             Row({"4", "a", "0", "0x00000000"}) + Row({"5", "B", "7", ""}) +
                             Row({"1", "b", "5", "2024-01-01"}));
  EXPECT_EQ(by_name.err, "korvo: warning: " + file + ": key 1 is a null key: the records it leaves out are not written\n");
  const Outcome by_score = Run({"export", file, "--key", "2"});
  EXPECT_EQ(by_score.out, Row({"Id", "Name", "Score", "Day"}) + Row({"4", "a", "0", "0x00000000"}) +
                              Row({"1", "b", "5", "2024-01-01"}));

  // Byte for byte through save and load into a file made from describe.
  const Outcome described = Run({"describe", file});
  ASSERT_EQ(described.code, 0) << described.err;
  EXPECT_NE(described.out.find(R"("collating": "case_blind")"), std::string::npos) << described.out;
  const std::string again = Create("again.btr", described.out);
  EXPECT_EQ(Run({"describe", again}).out, described.out);
  ASSERT_EQ(Run({"save", file, Path("first.dat")}).code, 0);
  ASSERT_EQ(Run({"load", again, Path("first.dat")}).code, 0);
  ASSERT_EQ(Run({"save", again, Path("second.dat")}).code, 0);
  EXPECT_EQ(Read(Path("second.dat")), Read(Path("first.dat")));
  EXPECT_EQ(Run({"check", again}).code, 0);
}

TEST_F(KorvoTest, CopyKeepsNullKeysAndTheSequence) {
  const std::string file = Create("scores.btr", ScoresJson());
  ASSERT_EQ(Run({"import", file, Write("in.csv", ScoresCsv())}).code, 0);
  std::vector<std::string> targets = {Path("copy.btr")};
  if (const std::string server = ServerPath("copy.btr"); !server.empty()) targets.push_back(server);
  const std::string described = Run({"describe", file}).out;
  for (const std::string &to : targets) {
    SCOPED_TRACE(to);
    const Outcome copied = Run({"copy", file, to});
    ASSERT_EQ(copied.code, 0) << copied.err;
    EXPECT_EQ(Run({"describe", to}).out, described);
    EXPECT_EQ(Export(to, "1"), Export(file, "1"));
    EXPECT_EQ(Export(to), ScoresCsv());
  }
}

// A file another program made: describe reads the sequence and the null
// keys from Stat, and create makes the same layout from that.
TEST_F(KorvoTest, AnOwnSequenceRoundTripsThroughStat) {
  std::string weights;
  for (int b = 0; b < 256; ++b) weights += (b ? ", " : "") + std::to_string(255 - b);
  const std::string json = R"({"record_length": 8, "keys": [{"null": "any", "segments": [
      {"offset": 0, "length": 8, "type": "zstring", "collating": true, "null": 0}]}],
      "collating": {"name": "DOWN", "weights": [)" + weights + "]}}";
  const std::string file = Create("down.btr", json);
  const std::string layout = Run({"stat", file, "--json"}).out;
  const Outcome described = Run({"describe", file});
  ASSERT_EQ(described.code, 0) << described.err;
  EXPECT_NE(described.out.find(R"("name": "DOWN")"), std::string::npos) << described.out;
  const std::string again = Create("again.btr", described.out);
  EXPECT_EQ(Run({"describe", again}).out, described.out);
  EXPECT_EQ(Run({"stat", again, "--json"}).out, layout);
}

}  // namespace
}  // namespace korvo::tool
