/*
 * A prepared statement is stepped to its end and its rows printed in one of three formats. Each
 * writer returns the last step's code, so the caller learns of a failure partway. CSV and JSON
 * write rows as they arrive, so rows before a failure are already out; aligned columns hold every
 * row in memory first.
 */
#include "sql_output.h"

#include "csv.h"
#include "hex.h"
#include "sql_values.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace korvo::tool {
namespace {

// The value's own type decides, not the column's, as SQLite lets them differ from row to row. Text
// is taken by its byte count, so a zero byte inside it does not cut it short.
std::string Cell(sqlite3_stmt *s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT:
      return RealText(sqlite3_column_double(s, i));
    case SQLITE_BLOB: {
      const auto *bytes = static_cast<const uint8_t *>(sqlite3_column_blob(s, i));
      return ToHex(std::span<const uint8_t>(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, i))));
    }
    default:
      return std::string(reinterpret_cast<const char *>(sqlite3_column_text(s, i)),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
  }
}

std::vector<std::string> Names(sqlite3_stmt *s) {
  std::vector<std::string> names;
  for (int i = 0; i < sqlite3_column_count(s); ++i) names.emplace_back(sqlite3_column_name(s, i));
  return names;
}

// Characters, not bytes: UTF-8 continuation bytes take no room.
std::size_t Width(const std::string &text) {
  // Continuation bytes have 10 as their top bits: "é" is C3 A9, and only C3 counts, giving width
  // 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

int WriteColumns(sqlite3_stmt *s, std::ostream &out) {
  const std::vector<std::string> names = Names(s);
  std::vector<std::size_t> widths;
  for (const std::string &n : names) widths.push_back(Width(n));
  struct Row {
    std::vector<std::string> cells;
    std::vector<bool> numbers;
  };
  std::vector<Row> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Row row;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const int type = sqlite3_column_type(s, static_cast<int>(i));
      row.cells.push_back(Cell(s, static_cast<int>(i)));
      row.numbers.push_back(type == SQLITE_INTEGER || type == SQLITE_FLOAT);
      // Widths start at the headings and only grow, which is why the padding computed below cannot
      // go negative.
      widths[i] = std::max(widths[i], Width(row.cells.back()));
    }
    rows.push_back(std::move(row));
  }
  // Leaves before the heading is written, so a failed query prints nothing.
  if (rc != SQLITE_DONE) return rc;
  const auto line = [&](const std::vector<std::string> &cells, const std::vector<bool> &right) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::string pad(widths[i] - Width(cells[i]), ' ');
      const bool last = i + 1 == cells.size();
      // In a column of width 5 the number 42 gets three blanks before it and the text "ab" three
      // after it, unless it is the last column, where text needs no padding.
      text += right[i] ? pad + cells[i] : cells[i] + (last ? "" : pad);
      if (!last) text += "  ";
    }
    // Drops blanks left by empty cells at the end. For a line of blanks only, find_last_not_of
    // gives npos, and npos + 1 wraps to 0, erasing all of it.
    text.erase(text.find_last_not_of(' ') + 1);
    out << text << '\n';
  };
  line(names, std::vector<bool>(names.size(), false));
  std::vector<std::string> rules;
  for (const std::size_t w : widths) rules.emplace_back(w, '-');
  line(rules, std::vector<bool>(names.size(), false));
  for (const Row &row : rows) line(row.cells, row.numbers);
  return SQLITE_DONE;
}

int WriteCsv(sqlite3_stmt *s, std::ostream &out) {
  // The heading row goes out even when the query has no rows; the vector is then reused for each
  // row's cells.
  std::vector<std::string> cells = Names(s);
  WriteCsvRow(out, cells);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = Cell(s, static_cast<int>(i));
    WriteCsvRow(out, cells);
  }
  return rc;
}

std::string JsonText(const nlohmann::json &value) {
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw in the middle of the output.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonValue(sqlite3_stmt *s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL:
      return "null";
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(s, i);
      // JSON has no infinity or NaN, so such values are written as null.
      return std::isfinite(d) ? RealText(d) : "null";
    }
    default:
      return JsonText(Cell(s, i));
  }
}

// By hand rather than as one JSON value: the rows stream out as they come,
// and two columns of one name (a join's) both appear.
int WriteJson(sqlite3_stmt *s, std::ostream &out) {
  std::vector<std::string> keys;
  // Names are escaped once here rather than for every row.
  for (const std::string &name : Names(s)) keys.push_back(JsonText(name) + ":");
  out << '[';
  bool first = true;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    out << (first ? "\n" : ",\n") << '{';
    first = false;
    for (std::size_t i = 0; i < keys.size(); ++i)
      out << (i == 0 ? "" : ",") << keys[i] << JsonValue(s, static_cast<int>(i));
    out << '}';
  }
  // No rows give "[]". The bracket is closed even when a step failed, so the text stays
  // well-formed and only the returned code tells of the failure.
  out << (first ? "]\n" : "\n]\n");
  return rc;
}

}  // namespace

int WriteRows(sqlite3_stmt *statement, SqlFormat format, std::ostream &out) {
  switch (format) {
    case SqlFormat::Csv:
      return WriteCsv(statement, out);
    case SqlFormat::Json:
      return WriteJson(statement, out);
    default:
      return WriteColumns(statement, out);
  }
}

}  // namespace korvo::tool
