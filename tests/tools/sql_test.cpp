// korvo sql: the records as a table, the same values export writes, read
// by key where a condition allows, and nothing written.
#include "every_type.h"
#include "scores_file.h"
#include "korvo_fixture.h"

#include "csv.h"
#include "sql_table.h"

#include <korvo/btrcall.h>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace korvo::tool {
namespace {

// The every-type rows, and one more whose GUID and date keys have a twin.
std::string EveryTypeRows() {
  // The added row makes keys with duplicates, so that an equality in the keyed reads has more than
  // one row to find.
  return EveryTypeCsv() +
         Row({"2024-01-15", "0.00", "08:00:00.00", "1.000", "-2", "2", "true", "1.0", "-3", "-0.01", "2.0000",
              "2024-01-15T08:00:00.0000000Z", "Caf\xC3\xA9", "b", "0a0b0c0d-0e0f-1011-1213-141516171819", "false"});
}

// Eight fixed bytes for the Id and a text of any length behind them, the one description here with
// a variable part.
constexpr const char *kNotesJson = R"({"record_length": 8,
  "keys": [{"segments": [{"offset": 0, "length": 8, "type": "zstring"}]}],
  "fields": [{"name": "Id", "offset": 0, "size": 8, "type": "zstring"}],
  "variable": {"name": "Notes", "type": "text"}})";

// Goes through the CSV reader, so a comma or a line break inside quotes does not split a cell. The
// header comes back as row 0.
std::vector<std::vector<std::string>> Cells(const std::string &csv) {
  std::istringstream in(csv);
  CsvReader reader(in);
  std::vector<std::vector<std::string>> rows;
  for (CsvRow row; reader.Next(row);) rows.push_back(row.cells);
  return rows;
}

// A cell of export and the same value as korvo sql --csv prints it: numbers
// compare as numbers (12.50 is 12.5), logicals as 1 and 0, NaN is NULL,
// and bytes of no value are their digits.
bool SameValue(const std::string &exported, const std::string &shown) {
  if (exported == shown) return true;
  if (exported == "true" || exported == "false") return shown == (exported == "true" ? "1" : "0");
  // Has to come before the numbers: strtod reads "nan" too, and NaN is not equal to itself.
  if (exported == "nan") return shown.empty();
  // Also ahead of the numbers, because strtod would take "0x10" for the hexadecimal number 16.
  if (exported.starts_with("0x")) return exported.substr(2) == shown;
  char *end = nullptr;
  const double a = std::strtod(exported.c_str(), &end);
  // A cell counts as a number only if strtod used all of it. An empty cell uses none and yet ends
  // at the terminator, so it has to be ruled out by itself.
  if (exported.empty() || *end != '\0') return false;
  const double b = std::strtod(shown.c_str(), &end);
  return !shown.empty() && *end == '\0' && a == b;
}

// Every test of the suite runs once with its files on disk and once with them on the server.
struct Place {
  const char *name;
  bool server;
  friend void PrintTo(const Place &p, std::ostream *os) { *os << p.name; }
};

class Sql : public KorvoTest, public testing::WithParamInterface<Place> {
 protected:
  void SetUp() override {
    KorvoTest::SetUp();
    // An empty ServerPath means that no server is configured. Skipping in SetUp keeps the test's
    // body from running at all.
    if (GetParam().server && ServerPath("x").empty())
      GTEST_SKIP() << "no PostgreSQL server: set KORVO_TEST_PG to a location URI";
  }
  // Creates the file and imports the rows. The description and the CSV are written to the test's
  // directory even when the file itself is on the server.
  std::string Made(const std::string &name, const std::string &json, const std::string &csv) {
    const std::string file = GetParam().server ? ServerPath(name) : Path(name);
    EXPECT_EQ(Run({"create", file, Write(name + ".json", json)}).code, 0);
    const Outcome o = Run({"import", file, Write(name + ".csv", csv)});
    EXPECT_EQ(o.code, 0) << o.err;
    return file;
  }
  // The company file of `n` records C0001.. with names repeating every 7.
  std::string Company(int n) {
    std::string csv = kCompanyHeader;
    for (int i = 1; i <= n; ++i) {
      char code[8];
      // The zeros in front make the order of the text that of the numbers, which the ranges on
      // Code rely on.
      std::snprintf(code, sizeof code, "C%04d", i);
      const std::string name = "Name " + std::to_string(i % 7), city = "City " + std::to_string(i % 3);
      csv += Row({code, name.c_str(), "", city.c_str(), "", "", ""});
    }
    return Made("company.btr", kCompanyJson, csv);
  }
};

TEST_P(Sql, RowsAreTheExportsRows) {
  const std::string company = Company(30);
  // The columns are named one by one because * would add position, which export does not have.
  Outcome o = Run({"sql", company, "--csv", "SELECT Code, Name, Addr, City, State, Zip, Contact FROM records"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Export(company)) << "text as export writes it, in the order of key 0";

  const std::string every = Made("every.btr", EveryTypeJson(), EveryTypeRows());
  o = Run({"sql", every, "--csv", "SELECT * FROM records"});
  ASSERT_EQ(o.code, 0) << o.err;
  const auto shown = Cells(o.out), exported = Cells(Export(every));
  ASSERT_EQ(shown.size(), exported.size());
  for (std::size_t r = 0; r < shown.size(); ++r) {
    // The table has one column more than the export, position, and it comes last; the loop below
    // therefore runs over the exported cells only.
    ASSERT_EQ(shown[r].size(), exported[r].size() + 1) << "and position";
    for (std::size_t c = 0; c < exported[r].size(); ++c)
      EXPECT_TRUE(SameValue(exported[r][c], shown[r][c]))
          << exported[0][c] << " of row " << r << ": " << exported[r][c] << " shown as " << shown[r][c];
  }
  o = Run({"sql", every, "--json", "SELECT typeof(Day), typeof(Amount), typeof(Paid), typeof(Cash) FROM records "
                                   "WHERE Day = '2024-02-29'"});
  // The types SQL sees: a date is text, a logical is an integer, and the decimal values are reals.
  EXPECT_EQ(o.out, "[\n{\"typeof(Day)\":\"text\",\"typeof(Amount)\":\"real\",\"typeof(Paid)\":\"integer\","
                   "\"typeof(Cash)\":\"real\"}\n]\n");

  // Record a has an empty variable part, which must come out as an empty cell just as in the
  // export.
  const std::string notes = Made("notes.btr", kNotesJson, "Id,Notes\r\na,\r\nb,long \xC3\xA9 note\r\n");
  o = Run({"sql", notes, "--csv", "SELECT Id, Notes FROM records"});
  EXPECT_EQ(o.out, Export(notes)) << o.err;
}

// Each condition gives the rows the same query gives when it walks the whole
// file ("+Column" keeps SQLite from handing the condition to the table).
TEST_P(Sql, KeyedReadsGiveTheRowsOfAWalk) {
  const std::string every = Made("every.btr", EveryTypeJson(), EveryTypeRows());
  const std::string company = Company(40);
  // Key 1 orders by weights that put z first and leaves out blank names;
  // key 2 leaves out records whose score or day is null.
  std::string weights;
  // Byte z gets weight 0 and the others keep their own value, so key 1 puts z before a while SQL
  // compares bytes and puts it last. A keyed read that trusted the key's order for Name > 'a'
  // would lose record 3.
  for (int i = 0; i < 256; ++i) weights += (i ? "," : "") + std::to_string(i == 'z' ? 0 : i);
  const std::string scores = Made("scores.btr", ScoresJson(R"({"name": "ZFIRST", "weights": [)" + weights + "]}"),
                                   Row({"Id", "Name", "Score", "Day"}) + Row({"1", "b", "5", "2024-01-01"}) +
                                       Row({"2", "", "", ""}) + Row({"3", "z", "5", ""}) +
                                       Row({"4", "a", "0", "2024-01-03"}) + Row({"5", "y", "7", ""}));
  // Many of these tempt a keyed read to go wrong. Score = 5 holds for records 1 and 3, but key 2
  // leaves out 3 because its day is null. Key 1 has no blank names for IS NULL to find. 'name 3'
  // differs only in case from names that are there, and 'C00' is merely the beginning of some
  // codes.
  const struct {
    const std::string *file;
    const char *column, *condition;
  } cases[] = {
      {&company, "Code", "= 'C0012'"},           {&company, "Code", "BETWEEN 'C0010' AND 'C0013'"},
      {&company, "Code", "> 'C0038'"},           {&company, "Code", "< 'C0003'"},
      {&company, "Code", "= 'C00'"},             {&company, "Code", ">= 'C'"},
      {&company, "Name", "= 'Name 3'"},          {&company, "Name", "= 'name 3'"},
      {&company, "Code", "= 'Cé'"},              {&company, "Code", "IN ('C0001', 'C0040', 'X')"},
      {&every, "Amount", "= -12.5"},             {&every, "Amount", "> 0"},
      {&every, "Amount", "<= 0"},                {&every, "Amount", "= 10"},
      {&every, "Amount", "= 0.001"},             {&every, "Day", ">= '2024-01-01'"},
      {&every, "Day", "< '2024-02-01'"},         {&every, "Day", "= '2024-02-29'"},
      {&every, "Day", "IS NULL OR Day = '9999-12-31'"},
      {&every, "Ratio", ">= 0"},                 {&every, "Ratio", "= 0"},
      {&every, "Ratio", "< 0"},                  {&every, "Id", "= '0a0b0c0d-0e0f-1011-1213-141516171819'"},
      {&every, "Id", "> '1'"},                   {&every, "Day", "= NULL"},
      {&scores, "Score", "= 5"},                 {&scores, "Score", ">= 0"},
      {&scores, "Name", "> 'a'"},                {&scores, "Name", "< 'y'"},
      {&scores, "Name", "IS NULL"},
  };
  for (const auto &c : cases) {
    // A keyed read delivers rows in the order of its key and a walk in another, so both are sorted
    // by position before the texts are compared.
    const std::string where = std::string(" WHERE ") + c.column + " " + c.condition + " ORDER BY position";
    const Outcome keyed = Run({"sql", *c.file, "--csv", std::string("SELECT * FROM records") + where});
    // " WHERE " is seven characters long, so what remains begins with the column and the plus
    // lands right in front of it.
    const Outcome walked = Run({"sql", *c.file, "--csv", "SELECT * FROM records WHERE +" + where.substr(7)});
    ASSERT_EQ(keyed.code, 0) << keyed.err;
    EXPECT_EQ(keyed.out, walked.out) << c.column << " " << c.condition << ": " << keyed.err;
  }
}

// Counted, not timed: what the record manager was asked and how many
// records it returned.
TEST_P(Sql, AConditionOnAKeyReadsByThatKey) {
  constexpr int kRecords = 300;
  const std::string company = Company(kRecords);
  // Codes from C0296 to C0300 make 5 rows, but a sixth read is allowed because the seek finds
  // C0295 first. Below C0004 there are 3 rows, and the fourth read shows that the range is over.
  // Name 3 belongs to records 3, 10 and so on up to 297, which is 43. The equalities and BETWEEN
  // get no read to spare.
  const struct {
    const char *where;
    int rows;
    uint16_t seek;       // the operation that finds the start
    uint64_t mostRead;   // records returned, at most
  } cases[] = {
      {"Code = 'C0150'", 1, BOP_GET_GE + BOP_KEY_ONLY, 1},
      {"Code BETWEEN 'C0100' AND 'C0109'", 10, BOP_GET_GE + BOP_KEY_ONLY, 10},
      {"Code > 'C0295'", 5, BOP_GET_GE + BOP_KEY_ONLY, 6},
      {"Code < 'C0004'", 3, BOP_GET_FIRST + BOP_KEY_ONLY, 4},
      {"Name = 'Name 3'", 43, BOP_GET_GE + BOP_KEY_ONLY, 43},
      {"position = 42", 1, BOP_GET_DIRECT, 1},
      {"City = 'City 1'", kRecords / 3, BOP_GET_FIRST + BOP_KEY_ONLY, kRecords},
  };
  for (const auto &c : cases) {
    // The counters belong to this process and add up over the commands, so they are cleared before
    // each query.
    SqlReadCounts() = {};
    const Outcome o = Run({"sql", company, "--csv", std::string("SELECT count(*) FROM records WHERE ") + c.where});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "count(*)\r\n" + std::to_string(c.rows) + "\r\n") << c.where;
    // One seek for the whole query: the start is looked up once, and the rest is stepping from
    // there.
    EXPECT_EQ(SqlReadCounts().calls[c.seek], 1u) << c.where;
    EXPECT_LE(SqlReadCounts().records, c.mostRead) << c.where;
  }
  SqlReadCounts() = {};
  ASSERT_EQ(Run({"sql", company, "SELECT count(*) FROM records WHERE City = 'City 1'"}).code, 0);
  // Exactly all 300, not at most: no row may be passed over unread when no key can narrow the
  // search.
  EXPECT_EQ(SqlReadCounts().records, uint64_t{kRecords}) << "a field no key starts with: every record";
}

TEST_P(Sql, AttachedFilesJoin) {
  const std::string company = Company(5);
  // C0002 has two orders, 1.50 and 3.00, which add up to 4.5. C9999 has no company, and C0001,
  // C0003 and C0005 have no order, so the join drops them.
  const std::string orders = Made("orders.btr", R"({"record_length": 10,
      "keys": [{"duplicates": true, "segments": [{"offset": 0, "length": 6, "type": "lstring"}]}],
      "fields": [{"name": "Code", "offset": 0, "size": 6, "type": "lstring"},
                 {"name": "Total", "offset": 6, "size": 4, "type": "decimal", "scale": 2}]})",
                                  "Code,Total\r\nC0002,1.50\r\nC0004,2.25\r\nC0002,3.00\r\nC9999,1.00\r\n");
  SqlReadCounts() = {};
  const Outcome o = Run({"sql", company, "--attach", "o=" + orders, "--csv",
                         "SELECT r.Code, r.Name, sum(o.Total) FROM records r JOIN o ON o.Code = r.Code "
                         "GROUP BY r.Code ORDER BY r.Code"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Code,Name,sum(o.Total)\r\nC0002,Name 2,4.5\r\nC0004,Name 4,2.25\r\n");
  // The bound fits whichever table SQLite puts outside: 5 companies mean 5 lookups among the
  // orders, 4 orders mean 4 lookups among the companies.
  EXPECT_GE(SqlReadCounts().calls[BOP_GET_GE + BOP_KEY_ONLY], 4u) << "the inner table read by key";
  // Walking the inner table for each outer row would read 5 * 4 = 20 records on top of the outer
  // ones; by key it stays within 9.
  EXPECT_LE(SqlReadCounts().records, 5u + 4u) << "one walk over the outer table, one keyed read a row";

  // No statement is among the arguments, so the commands are read from standard input.
  const Outcome tables = Run({"sql", company, "--attach", "o=" + orders}, ".tables\n");
  EXPECT_EQ(tables.out, "records  " + company + "\no  " + orders + "\n");
}

TEST_P(Sql, PrintsColumnsCsvOrJson) {
  const std::string company = Made("c.btr", kCompanyJson,
                                   std::string(kCompanyHeader) + "C1,\"Smith, J\",,,,,\r\nC22,\"\"\"Q\"\" \xC3\xA9\",,,,,\r\n");
  // The second name is 5 characters but 6 bytes long, which shows in length() and in the padding
  // of the column. The NULL is blank in columns, an empty cell in CSV and null in JSON.
  const std::string query = "SELECT Code, Name, position, length(Name) AS n, NULL AS none FROM records";
  EXPECT_EQ(Run({"sql", company, query}).out,
            "Code  Name      position  n  none\n"
            "----  --------  --------  -  ----\n"
            "C1    Smith, J         1  8\n"
            "C22   \"Q\" \xC3\xA9            2  5\n");
  EXPECT_EQ(Run({"sql", company, "--csv", query}).out,
            "Code,Name,position,n,none\r\nC1,\"Smith, J\",1,8,\r\nC22,\"\"\"Q\"\" \xC3\xA9\",2,5,\r\n");
  EXPECT_EQ(Run({"sql", company, "--json", query}).out,
            "[\n{\"Code\":\"C1\",\"Name\":\"Smith, J\",\"position\":1,\"n\":8,\"none\":null},\n"
            "{\"Code\":\"C22\",\"Name\":\"\\\"Q\\\" \xC3\xA9\",\"position\":2,\"n\":5,\"none\":null}\n]\n");
  // A result without rows must still be valid JSON.
  EXPECT_EQ(Run({"sql", company, "--json", "SELECT 1 WHERE 0"}).out, "[]\n");
  // A blob is shown as its hex digits, a real with the 17 digits needed to read the same value
  // back, and an overflow as inf.
  EXPECT_EQ(Run({"sql", company, "--csv", "SELECT x'00ff', 0.1 + 0.2, 1e300 * 1e300"}).out,
            "x'00ff',0.1 + 0.2,1e300 * 1e300\r\n00ff,0.30000000000000004,inf\r\n");
}

TEST_P(Sql, ReadsStatementsFromStandardInput) {
  const std::string company = Company(3);
  // A statement may run over several lines up to its semicolon, while a dot command is a line of
  // its own between statements.
  Outcome o = Run({"sql", company, "--csv"},
                  "SELECT count(*)\n  FROM records;\n.schema\nSELECT Code FROM records WHERE Code = 'C0002';\n");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "count(*)\r\n3\r\n"
                   "CREATE TABLE \"records\"(  -- " + company + "\n"
                   "  \"Code\" TEXT,  -- key 0\n  \"Name\" TEXT,  -- key 1\n  \"Addr\" TEXT,\n  \"City\" TEXT,\n"
                   "  \"State\" TEXT,\n  \"Zip\" TEXT,\n  \"Contact\" TEXT,\n  position INTEGER\n);\n"
                   "Code\r\nC0002\r\n");
  o = Run({"sql", company}, "SELECT 1;\n\nSELECT\n  nope FROM records;\nSELECT 2;\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "korvo: line 3: no such column: nope\n") << "a script stops at its first failure";
  EXPECT_EQ(Run({"sql", company}, ".bogus\n").err, "korvo: line 1: unknown command \".bogus\" (.help lists them)\n");
  EXPECT_EQ(Run({"sql", company, "--csv"}, "SELECT 1;\n.quit\nSELECT 2;\n").out, "1\r\n1\r\n");
}

TEST_P(Sql, RefusesEveryWrite) {
  const std::string company = Company(3);
  const std::string before = Export(company);
  const std::string elsewhere = Path("elsewhere.db");
  // Besides changes to the table there are statements that would open or make another file, change
  // the session's settings or load code. The last one hides its write behind a harmless SELECT.
  const std::string statements[] = {
      "INSERT INTO records(Code) VALUES ('C9')",
      "UPDATE records SET Name = 'x'",
      "DELETE FROM records",
      "DROP TABLE records",
      "CREATE TABLE t(a)",
      "CREATE TEMP VIEW v AS SELECT 1",
      "ATTACH '" + company + "' AS f",
      "ATTACH '" + elsewhere + "' AS f",
      "VACUUM INTO '" + elsewhere + "'",
      "PRAGMA writable_schema = 1",
      "BEGIN",
      "SELECT load_extension('libm.so.6')",
      "SELECT 1; DELETE FROM records",
  };
  for (const std::string &statement : statements) {
    const Outcome o = Run({"sql", company, statement});
    EXPECT_EQ(o.code, 1) << statement;
    // SQLite refuses writes to the table itself, before the authoriser.
    EXPECT_TRUE(o.err.find("refused: korvo sql only reads") != std::string::npos ||
                o.err.find("table records may not be modified") != std::string::npos)
        << statement << ": " << o.err;
  }
  // A refusal is not enough by itself: the records must be what they were before, and no file may
  // have been made.
  EXPECT_EQ(Export(company), before);
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

TEST_P(Sql, NamesWhatIsWrong) {
  const std::string company = Company(2);
  const std::string missing = GetParam().server ? ServerPath("missing.btr") : Path("missing.btr");
  // The code is 1 when a file or a statement fails and 2 when the command line itself is wrong.
  // The name 1x is refused for its leading digit; records is taken by the main file.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err;  // the start of the message
  } cases[] = {
      {{"sql", company, "SELEC 1"}, 1, "korvo: near \"SELEC\": syntax error\n"},
      {{"sql", company, "SELECT nope FROM records"}, 1, "korvo: no such column: nope\n"},
      {{"sql", missing, "SELECT 1"}, 1, "korvo: " + missing + ": cannot open it: status 12 (File Not Found)"},
      {{"sql", company, "--attach", "o=" + missing, "SELECT 1"}, 1, "korvo: " + missing + ": cannot open it:"},
      {{"sql", company, "--attach", "records=" + company, "SELECT 1"}, 1, "korvo: two tables named records"},
      {{"sql", company, "--attach", "1x=" + company}, 2, "korvo: --attach: \"1x=" + company + "\" is not NAME=FILE"},
      {{"sql", company, "--attach", company}, 2, "korvo: --attach: \"" + company + "\" is not NAME=FILE"},
      {{"sql", company, "--csv", "--json", "SELECT 1"}, 2, "korvo: --csv excludes --json"},
  };
  for (const auto &c : cases) {
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code) << c.args.back();
    // Only the beginning is compared, since some messages go on after it; a message shorter than
    // that fails as well.
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << o.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Locations, Sql, testing::Values(Place{"Disk", false}, Place{"Server", true}),
                         [](const testing::TestParamInfo<Place> &p) { return p.param.name; });

}  // namespace
}  // namespace korvo::tool

namespace korvo::tool {
namespace {

class SqlPrompt : public ExecutableTest {};

// On a terminal (script(1) gives one): a prompt, continued lines, a failure
// told without ending the session, .quit.
TEST_F(SqlPrompt, TakesStatementsAtAPromptAndGoesOnAfterAFailure) {
  ASSERT_EQ(Run({"create", Path("c.btr"), Write("c.json", kCompanyJson)}).code, 0);
  ASSERT_EQ(Run({"import", Path("c.btr"), Write("c.csv", std::string(kCompanyHeader) + Row({"C1", "Smith", "", "", "", "", ""}))}).code, 0);
  // The first statement is split to bring up the prompt for continued lines, and SELECT 3 stands
  // after .quit to show that it is not reached.
  Write("typed.txt", "SELECT Code, Name\nFROM records;\nSELEC 1;\nSELECT 2 AS two;\n.quit\nSELECT 3;\n");
  // script runs the command on a terminal of its own, and -e hands on the command's exit status.
  // The utility reads from /dev/tty, so it finds a terminal and prompts, while the typed lines
  // come from the file.
  const Outcome o = Script(
      "command -v script >/dev/null || exit 77\n"
      "script -qec \"\\\"$KORVO\\\" sql c.btr </dev/tty\" /dev/null <typed.txt >stdout.txt 2>stderr.txt");
  if (o.code == 77) GTEST_SKIP() << "no script(1) to give the utility a terminal";
  // The failed statement does not affect the exit code at a prompt; the same failure in a script
  // on standard input gives 1.
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  std::string shown = o.out;
  // The terminal turns each line feed into a carriage return and a line feed, so the returns are
  // removed before the text is compared.
  std::erase(shown, '\r');
  EXPECT_NE(shown.find("korvo> SELECT Code, Name\n   ...> FROM records;\nCode  Name\n----  -----\nC1    Smith\n"),
            std::string::npos) << shown;
  // The prompt right after the error shows that the session goes on, and the result after it that
  // the next statement runs normally.
  EXPECT_NE(shown.find("korvo: near \"SELEC\": syntax error\nkorvo> SELECT 2 AS two;\ntwo\n---\n  2\n"),
            std::string::npos) << shown;
  EXPECT_EQ(shown.find("korvo> SELECT 3"), std::string::npos) << "read no further than .quit";
}

}  // namespace
}  // namespace korvo::tool
