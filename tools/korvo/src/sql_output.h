// The rows of a query as korvo sql prints them: aligned columns (numbers to
// the right), CSV as export writes it (a header row, CR LF), or JSON (an
// array of objects, one a row, keys in the order of the columns). NULL is an
// empty cell (null in JSON), a REAL the shortest text that reads back to
// it, a BLOB its hexadecimal digits, lowercase.
#ifndef KORVO_TOOL_SQL_OUTPUT_H
#define KORVO_TOOL_SQL_OUTPUT_H

#include <ostream>

struct sqlite3_stmt;

namespace korvo::tool {

enum class SqlFormat { Columns, Csv, Json };

// Steps `statement` to its end, writing its rows; returns SQLITE_DONE, or
// the step's code when it fails (aligned columns then print nothing: they
// wait for the last row to know their widths).
int WriteRows(sqlite3_stmt *statement, SqlFormat format, std::ostream &out);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_SQL_OUTPUT_H
