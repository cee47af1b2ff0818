/*
 * Feeds literal bytes to the CSV reader and compares the rows, their line numbers and the error
 * messages exactly. ReadAll drains a reader over a string; the good and bad tables both go through
 * it, a bad input having to end in a CsvError. The writer's output is compared byte for byte, then
 * read back through ReadAll, so that quoting must agree on both sides.
 */
#include "csv.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvo::tool {
namespace {

using Rows = std::vector<std::pair<std::size_t, std::vector<std::string>>>;

// Pairs each row's cells with the reader's line for it. A CsvError passes through to the caller,
// and the rows read before it are lost.
Rows ReadAll(const std::string &text) {
  std::istringstream in(text);
  CsvReader reader(in);
  CsvRow row;
  Rows rows;
  while (reader.Next(row)) rows.emplace_back(row.line, row.cells);
  return rows;
}

// PrintTo makes GoogleTest show a failing case by its name.
struct GoodCsv {
  const char *name;
  std::string text;
  Rows rows;
  friend void PrintTo(const GoodCsv &p, std::ostream *os) { *os << p.name; }
};

class CsvReads : public testing::TestWithParam<GoodCsv> {};

TEST_P(CsvReads, RowsAndTheirLines) { EXPECT_EQ(ReadAll(GetParam().text), GetParam().rows); }

INSTANTIATE_TEST_SUITE_P(
    Table, CsvReads,
    testing::Values(
        GoodCsv{"crlf", "a,b\r\n1,2\r\n", {{1, {"a", "b"}}, {2, {"1", "2"}}}},
        GoodCsv{"lf_no_final_break", "a,b\n1,2", {{1, {"a", "b"}}, {2, {"1", "2"}}}},
        GoodCsv{"lone_cr", "a\r1\r", {{1, {"a"}}, {2, {"1"}}}},
        GoodCsv{"empty_values", ",\r\n,x,\r\n", {{1, {"", ""}}, {2, {"", "x", ""}}}},
        GoodCsv{"quotes", "\"a,b\",\"say \"\"hi\"\"\",\"\"\r\n",
                {{1, {"a,b", "say \"hi\"", ""}}}},
        GoodCsv{"newline_inside_quotes_counts_lines", "\"one\r\ntwo\",x\r\n\"a\nb\nc\"\r\nlast\r\n",
                {{1, {"one\r\ntwo", "x"}}, {3, {"a\nb\nc"}}, {6, {"last"}}}},
        GoodCsv{"bom", "\xEF\xBB\xBF" "Code\r\nC1\r\n", {{1, {"Code"}}, {2, {"C1"}}}},
        GoodCsv{"blank_lines_skipped", "a\r\n\r\n\nb\r\n\r\n", {{1, {"a"}}, {4, {"b"}}}},
        GoodCsv{"spaces_kept", " a , b \r\n", {{1, {" a ", " b "}}}},
        GoodCsv{"utf8_untouched", "caf\xC3\xA9\r\n", {{1, {"caf\xC3\xA9"}}}},
        GoodCsv{"empty_input", "", {}}),
    [](const auto &test) { return std::string(test.param.name); });

struct BadCsv {
  const char *name;
  std::string text;
  std::size_t line;
  const char *message;
  friend void PrintTo(const BadCsv &p, std::ostream *os) { *os << p.name; }
};

class CsvRefuses : public testing::TestWithParam<BadCsv> {};

TEST_P(CsvRefuses, WithTheLine) {
  try {
    ReadAll(GetParam().text);
    FAIL() << "accepted";
  } catch (const CsvError &e) {
    EXPECT_EQ(e.line(), GetParam().line);
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvRefuses,
    testing::Values(
        BadCsv{"unclosed_quote", "a\r\nb\r\n\"open\r\nstill\r\n", 3, "a quoted value is not closed"},
        BadCsv{"text_after_quote", "a\r\n\"x\"y,z\r\n", 2, "text after the closing quote of a value"},
        BadCsv{"quote_in_plain_value", "a\r\nab\"c\r\n", 2,
               "a quote inside a value that does not start with one"},
        BadCsv{"line_after_multiline_value", "\"a\r\nb\"\r\nx\"y\r\n", 3,
               "a quote inside a value that does not start with one"},
        BadCsv{"broken_bom", "\xEF\xBB" "a\r\n", 1, "the input starts with bytes that are not UTF-8"}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(CsvWriter, QuotesOnlyWhatNeedsIt) {
  std::ostringstream out;
  WriteCsvRow(out, {"plain", "a,b", "say \"hi\"", "two\nlines", "", "caf\xC3\xA9"});
  EXPECT_EQ(out.str(), "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",,caf\xC3\xA9\r\n");
}

TEST(CsvWriter, WhatItWritesReadsBack) {
  const std::vector<std::vector<std::string>> rows = {
      {"Code", "Name"}, {"", ""}, {"x\r\ny", "\"\""}, {",", " lead"}};
  std::ostringstream out;
  for (const auto &r : rows) WriteCsvRow(out, r);
  // A row of one empty value must not turn into a skipped blank line.
  WriteCsvRow(out, {""});
  Rows read = ReadAll(out.str());
  // Fatal on purpose: the loop below indexes `read` by the positions of `rows`.
  ASSERT_EQ(read.size(), rows.size() + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(read[i].second, rows[i]);
  EXPECT_EQ(read.back().second, std::vector<std::string>{""});
}

}  // namespace
}  // namespace korvo::tool
