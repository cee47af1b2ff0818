/*
 * Builds the SQL text that reads a file through one key. The constructor settles the orders and
 * range clauses once, and the seeks join them to the column list and a one-row limit. Nothing here
 * runs or binds a statement: the caller fills the placeholders.
 */
#include "backend/shared/key_sql.h"

#include <utility>

namespace korvo::recmgr {

KeySqlParts::KeySqlParts(const FileSpec &spec, std::size_t key, KeySqlNames names)
    : n_(std::move(names)), dup_(spec.keys[key].duplicates), nulls_(spec.keys[key].null != NullKey::None) {
  const std::string &k = n_.form, &d = n_.dup;
  asc_ = dup_ ? " ORDER BY " + k + ", " + d : " ORDER BY " + k;
  desc_ = dup_ ? " ORDER BY " + k + " DESC, " + d + " DESC" : " ORDER BY " + k + " DESC";
  // Row comparisons walk the index (k, d) from the pair on.
  after_ = "WHERE " + Compare(">", n_.formParam, n_.dupParam);
  before_ = "WHERE " + Compare("<", n_.formParam, n_.dupParam);
  // The trailing blank is needed: MaxValue puts ORDER BY straight behind this, while asc_ and
  // desc_ bring a leading one.
  held_ = nulls_ ? "WHERE " + k + " >= " + n_.emptyForm + " " : std::string();
}

std::string KeySqlParts::Columns(const std::string &more) const {
  return "SELECT pos, ver, data, " + n_.form + ", " + n_.dup + more + " FROM " + n_.table + " ";
}

std::string KeySqlParts::Compare(const char *op, const std::string &form, const std::string &dup) const {
  if (!dup_) return n_.form + " " + op + " " + form;
  // From the pair (5, 2), ">" takes (5, 3) and (6, 1) but not (5, 2) itself.
  return "(" + n_.form + ", " + n_.dup + ") " + op + " (" + form + ", " + dup + ")";
}

std::string KeySqlParts::SeekSql(Seek how) const {
  switch (how) {
    case Seek::First: return Columns() + held_ + asc_ + kOne;
    case Seek::Last: return Columns() + held_ + desc_ + kOne;
    case Seek::After: return Columns() + after_ + asc_ + kOne;
    case Seek::Before: return Columns() + before_ + desc_ + kOne;
    // From here on only the form is compared, so among duplicates the order decides: Equal gives
    // the lowest number, Less the highest of the next lower form.
    case Seek::Equal: return Sought("=", asc_);
    case Seek::Greater: return Sought(">", asc_);
    case Seek::GreaterOrEqual: return Sought(">=", asc_);
    case Seek::Less: return Sought("<", desc_);
    case Seek::LessOrEqual: return Sought("<=", desc_);
  }
  return {};
}

std::string KeySqlParts::MaxDup() const {
  return "SELECT coalesce(max(" + n_.dup + "), 0) FROM " + n_.table + " WHERE " + n_.form + " = " + n_.formParam;
}

std::string KeySqlParts::Distinct() const {
  // Without duplicates or null keys each row has a form of its own, so counting rows is enough.
  return dup_ || nulls_ ? "SELECT count(DISTINCT " + n_.form + ") FROM " + n_.table : "SELECT count(*) FROM " + n_.table;
}

std::string KeySqlParts::MaxValue(const FileSpec &spec, std::size_t key) const {
  const bool descending = spec.keys[key].segments[0].descending;
  return "SELECT data FROM " + n_.table + " " + held_ + "ORDER BY " + n_.form + (descending ? " ASC" : " DESC") + kOne;
}

}  // namespace korvo::recmgr
