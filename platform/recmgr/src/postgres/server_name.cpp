/*
 * Recognises, splits and rebuilds names given as PostgreSQL URIs. Split cuts a name into parts,
 * and Rejoin puts them back with the options after the path, so a file's path can be added to or
 * removed from a location that has options. ParseServerName and CheckServerLocation refuse names
 * that carry a password; JoinServerName makes no such check. The path stays escaped inside Parts,
 * and only the file's name is handed out decoded.
 */
#include "postgres/server_name.h"

#include <korvo/btrcall.h>

#include <cctype>

namespace korvo::recmgr::pg {
namespace {

constexpr const char *kSchemes[] = {"postgresql://", "postgres://"};

// Returns 0 when no scheme matches. Letter case is ignored, and the order of the list doesn't
// matter because neither scheme is a prefix of the other.
std::size_t SchemeLength(const std::string &name) {
  for (const char *s : kSchemes) {
    const std::string scheme(s);
    if (name.size() >= scheme.size()) {
      bool same = true;
      for (std::size_t i = 0; i < scheme.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(name[i])) == scheme[i];
      if (same) return scheme.size();
    }
  }
  return 0;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Decode(const std::string &in, std::string *out) {
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    // Both digits must be there: "%4" is refused, "%41" gives "A".
    if (i + 2 >= in.size()) return false;
    const int hi = Hex(in[i + 1]), lo = Hex(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// The parts of a URI: scheme, authority, path (after the authority's '/'),
// options (after '?', without it).
struct Parts {
  std::string scheme, authority, path, options;
  bool hasOptions = false;
};

bool Split(const std::string &name, Parts *p) {
  const std::size_t schemeLen = SchemeLength(name);
  if (schemeLen == 0) return false;
  // Either spelling, in any case, becomes this one, so locations that differ only in scheme
  // compare equal.
  p->scheme = "postgresql://";
  // The options are cut off before the slash is sought, so a '/' inside an option's value is not
  // taken for the start of the path.
  const std::size_t q = name.find('?', schemeLen);
  const std::string before = name.substr(schemeLen, q == std::string::npos ? std::string::npos : q - schemeLen);
  p->hasOptions = q != std::string::npos;
  p->options = p->hasOptions ? name.substr(q + 1) : std::string();
  const std::size_t slash = before.find('/');
  p->authority = before.substr(0, slash);
  p->path = slash == std::string::npos ? std::string() : before.substr(slash + 1);
  return true;
}

// A password anywhere in the name: user:password@ or a password option.
bool CarriesPassword(const Parts &p) {
  // Only a colon before the last '@' counts; one after it, as in user@host:5432, introduces the
  // port.
  const std::size_t at = p.authority.rfind('@');
  if (at != std::string::npos && p.authority.substr(0, at).find(':') != std::string::npos) return true;
  std::size_t from = 0;
  while (from <= p.options.size()) {
    std::size_t end = p.options.find('&', from);
    if (end == std::string::npos) end = p.options.size();
    const std::string option = p.options.substr(from, end - from);
    std::string key;
    // The key is decoded before it is compared, so "pass%77ord" is caught as well.
    if (!Decode(option.substr(0, option.find('=')), &key)) return true;  // unreadable: refused anyway
    for (char &c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == "password") return true;
    // Steps past the '&'. After the last option, from is one more than the size, which ends the
    // loop.
    from = end + 1;
  }
  return false;
}

// A relative name as it goes into a URI's path: every byte that could end
// the path or start an escape is escaped, so "a?b" stays a name.
std::string Encode(const std::string &name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || c == ' ') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string Rejoin(const Parts &p, const std::string &path) {
  return p.scheme + p.authority + "/" + path + (p.hasOptions ? "?" + p.options : std::string());
}

}  // namespace

bool IsServerName(const std::string &name) { return SchemeLength(name) != 0; }

int16_t ParseServerName(const std::string &name, ServerName *out) {
  Parts p;
  if (!Split(name, &p) || CarriesPassword(p)) return BSTATUS_INVALID_NAME;
  // The first segment is the database, the rest the file's name.
  const std::size_t slash = p.path.find('/');
  // At least one byte must follow the second slash: with path "db/dir/f" the database is "db" and
  // the file "dir/f", while "db" and "db/" are refused.
  if (slash == std::string::npos || slash + 1 >= p.path.size()) return BSTATUS_INVALID_NAME;
  if (!Decode(p.path.substr(slash + 1), &out->file) || out->file.empty()) return BSTATUS_INVALID_NAME;
  // The database segment is put back still escaped, and the options stay with the location.
  out->location = Rejoin(p, p.path.substr(0, slash));
  return BSTATUS_SUCCESS;
}

int16_t CheckServerLocation(const std::string &location, std::string *canonical) {
  Parts p;
  if (!Split(location, &p) || CarriesPassword(p)) return BSTATUS_DIRECTORY;
  while (!p.path.empty() && p.path.back() == '/') p.path.pop_back();
  std::string decoded;
  // Decoded only to check the escapes; the canonical form keeps them as written.
  if (!Decode(p.path, &decoded)) return BSTATUS_DIRECTORY;
  *canonical = Rejoin(p, p.path);
  return BSTATUS_SUCCESS;
}

std::string JoinServerName(const std::string &location, const std::string &relative) {
  Parts p;
  if (!Split(location, &p)) return location;
  std::string path = p.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Only the relative name is escaped, since the location's path already is: "a?b" is added as
  // "a%3Fb", which ParseServerName decodes back.
  return Rejoin(p, path + "/" + Encode(relative));
}

}  // namespace korvo::recmgr::pg
