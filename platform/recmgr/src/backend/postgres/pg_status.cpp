#include "backend/postgres/pg_status.h"

#include <korvo/btrcall.h>

#include <cstring>

namespace korvo::recmgr::pg {
namespace {

bool Is(const char *state, const char *code) { return std::strcmp(state, code) == 0; }

}  // namespace

int16_t StatusFromResult(const PGresult *r, const PGconn *c) {
  if (r == nullptr || PQstatus(c) == CONNECTION_BAD) return BSTATUS_SESSION_LOST;
  switch (PQresultStatus(r)) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
      return BSTATUS_SUCCESS;
    default:
      break;
  }
  const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  if (state == nullptr) return BSTATUS_SESSION_LOST;  // made by libpq itself: the connection failed
  if (std::strncmp(state, "08", 2) == 0) return BSTATUS_SESSION_LOST;  // connection exceptions
  if (Is(state, "57P01") || Is(state, "57P02") || Is(state, "57P03")) return BSTATUS_SESSION_LOST;  // shutdown, crash
  if (Is(state, "23505")) return BSTATUS_DUPLICATE_KEY;
  if (Is(state, "55P03") || Is(state, "40P01") || Is(state, "40001")) return BSTATUS_FILE_IN_USE;
  if (Is(state, "53100")) return BSTATUS_DISK_FULL;
  if (Is(state, "25P02")) return BSTATUS_TRANSACTION;  // the server transaction failed before
  return BSTATUS_SERVER_ERROR;
}

int16_t StatusFromConnect(const PGconn *c) {
  if (c == nullptr) return BSTATUS_COMMUNICATIONS;  // no memory for the connection
  if (PQstatus(c) == CONNECTION_OK) return BSTATUS_SUCCESS;
  if (PQconnectionNeedsPassword(c)) return BSTATUS_SERVER_ERROR;
  // libpq keeps no SQLSTATE for a refused startup; the server's own refusal
  // comes as its FATAL message. Starting up, shutting down and recovery are
  // passing states of a server that is not there yet: unreachable.
  const char *why = PQerrorMessage(c);
  if (std::strstr(why, "FATAL:") == nullptr) return BSTATUS_COMMUNICATIONS;
  if (std::strstr(why, "the database system is") != nullptr) return BSTATUS_COMMUNICATIONS;
  return BSTATUS_SERVER_ERROR;
}

}  // namespace korvo::recmgr::pg
