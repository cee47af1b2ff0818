#include "backend/postgres/server_name.h"

#include <korvo/btrcall.h>
#include <libpq-fe.h>

#include <cctype>
#include <initializer_list>

#include "backend/failure_text.h"

namespace korvo::recmgr::pg {
namespace {

constexpr const char *kSchemes[] = {"postgresql://", "postgres://"};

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
  p->scheme = "postgresql://";
  const std::size_t q = name.find('?', schemeLen);
  const std::string before = name.substr(schemeLen, q == std::string::npos ? std::string::npos : q - schemeLen);
  p->hasOptions = q != std::string::npos;
  p->options = p->hasOptions ? name.substr(q + 1) : std::string();
  const std::size_t slash = before.find('/');
  p->authority = before.substr(0, slash);
  p->path = slash == std::string::npos ? std::string() : before.substr(slash + 1);
  return true;
}

// One libpq option whose value libpq checks only when it connects: a
// value it would refuse makes a name that can never be a connection.
struct Choices {
  const char *option;
  std::initializer_list<const char *> values;
};
constexpr Choices kChoices[] = {
    {"sslmode", {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}},
    {"gssencmode", {"disable", "prefer", "require"}},
    {"channel_binding", {"disable", "prefer", "require"}},
    {"target_session_attrs", {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"}},
};
constexpr const char *kWholeNumbers[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                         "keepalives_count", "tcp_user_timeout"};

// As libpq reads them: blanks around an optional sign and digits.
bool WholeNumber(const std::string &v) {
  std::size_t i = v.find_first_not_of(' '), end = v.find_last_not_of(' ');
  if (i == std::string::npos) return false;
  if (v[i] == '-' || v[i] == '+') ++i;
  if (i > end) return false;
  for (; i <= end; ++i)
    if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
  return true;
}

// A port for each host: empty (the default) or 1 to 65535.
bool Ports(const std::string &v) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = v.find(',', from);
    const std::string port = v.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (!port.empty()) {
      if (port.size() > 5 || !WholeNumber(port) || !std::isdigit(static_cast<unsigned char>(port[0]))) return false;
      const int n = std::stoi(port);
      if (n < 1 || n > 65535) return false;
    }
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

std::string Quoted(const std::string &v) { return "\"" + v + "\""; }

// What keeps `location`, libpq's URI, from ever being a connection, or
// empty: libpq's own parse first (syntax, unknown options), then the values
// it would refuse only on connecting, and a password, which never belongs
// in a name (it lands in key buffers, directories and arguments).
std::string ConnectionProblem(const std::string &location) {
  char *error = nullptr;
  PQconninfoOption *options = PQconninfoParse(location.c_str(), &error);
  if (options == nullptr) {
    std::string why = error != nullptr ? error : "libpq cannot read it (out of memory?)";
    PQfreemem(error);
    return why;
  }
  std::string why;
  for (const PQconninfoOption *o = options; o->keyword != nullptr && why.empty(); ++o) {
    if (o->val == nullptr) continue;
    const std::string key = o->keyword, value = o->val;
    if (key == "password") {
      why = "a password may not be part of a name: give it in ~/.pgpass, a service file or PGPASSWORD";
    } else if (key == "port" && !Ports(value)) {
      why = "port: " + Quoted(value) + " is not a port number from 1 to 65535";
    }
    for (const char *n : kWholeNumbers)
      if (why.empty() && key == n && !WholeNumber(value)) why = key + ": " + Quoted(value) + " is not a whole number";
    for (const Choices &c : kChoices) {
      if (!why.empty() || key != c.option) continue;
      std::string list;
      bool known = false;
      for (const char *v : c.values) {
        known = known || value == v;
        list += (list.empty() ? "" : ", ") + std::string(v);
      }
      if (!known) why = key + ": " + Quoted(value) + " is not one of " + list;
    }
  }
  PQconninfoFree(options);
  return why;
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
  const auto refuse = [](std::string why) {
    NoteFailureText("not a file on a database server: " + why);
    return int16_t{BSTATUS_INVALID_NAME};
  };
  Parts p;
  if (!Split(name, &p)) return refuse("no postgresql:// URI");
  // The first segment is the database, the rest the file's name.
  const std::size_t slash = p.path.find('/');
  if (slash == std::string::npos || slash + 1 >= p.path.size())
    return refuse("it names no file (postgresql://host/DATABASE/FILE)");
  if (!Decode(p.path.substr(slash + 1), &out->file) || out->file.empty())
    return refuse("the file's name has a % that starts no escape (%25 is a %)");
  out->location = Rejoin(p, p.path.substr(0, slash));
  if (const std::string why = ConnectionProblem(out->location); !why.empty()) return refuse(why);
  return BSTATUS_SUCCESS;
}

int16_t CheckServerLocation(const std::string &location, std::string *canonical) {
  Parts p;
  if (!Split(location, &p)) return BSTATUS_DIRECTORY;
  while (!p.path.empty() && p.path.back() == '/') p.path.pop_back();
  std::string decoded;
  if (!Decode(p.path, &decoded)) return BSTATUS_DIRECTORY;
  if (const std::string why = ConnectionProblem(Rejoin(p, p.path)); !why.empty()) {
    NoteFailureText("not a location on a database server: " + why);
    return BSTATUS_DIRECTORY;
  }
  *canonical = Rejoin(p, p.path);
  return BSTATUS_SUCCESS;
}

std::string JoinServerName(const std::string &location, const std::string &relative) {
  Parts p;
  if (!Split(location, &p)) return location;
  std::string path = p.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return Rejoin(p, path + "/" + Encode(relative));
}

}  // namespace korvo::recmgr::pg
