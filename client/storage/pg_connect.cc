// Connecting: the server name checked, the options libpq resolves (service
// file and environment included) looked at before anything is sent, the
// TLS rule applied, then the connection completed.
#include "client/storage/pg_connect.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/storage/pg_conninfo.h"
#include "client/storage/pg_status.h"

namespace client::storage::pg {
namespace {

struct ConninfoFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, ConninfoFree>;

std::string OptionValue(const PQconninfoOption* options, const char* keyword) {
  for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
    if (std::strcmp(o->keyword, keyword) == 0) return o->val != nullptr ? o->val : "";
  return {};
}

bool HasOption(const PQconninfoOption* options, const char* keyword) {
  for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
    if (std::strcmp(o->keyword, keyword) == 0) return o->val != nullptr && *o->val != '\0';
  return false;
}

// Starts a connection: libpq resolves every option, looks up the host and
// begins the TCP or socket connect, but sends nothing yet. The server's
// notices are dropped: libpq would print them on standard error, and the
// programs write nothing to the screen.
void DropNotice(void*, const char*) {}

Connection Start(std::string_view server, bool require_verify_full) {
  ConnectParams params(server, require_verify_full);
  Connection conn(PQconnectStartParams(params.keywords(), params.values(), 1));
  if (conn != nullptr) PQsetNoticeProcessor(conn.get(), DropNotice, nullptr);
  return conn;
}

enum class Outcome { kConnected, kFailed, kTimedOut };

// Drives a started connection to its end. connect_timeout, when set, bounds
// each wait.
Outcome Complete(PGconn* conn, int timeout_seconds) {
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  for (;;) {
    if (state == PGRES_POLLING_OK) return Outcome::kConnected;
    if (state == PGRES_POLLING_FAILED) return Outcome::kFailed;
    int fd = PQsocket(conn);
    if (fd >= 0) {
      pollfd p{fd, static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
      int timeout_ms = timeout_seconds > 0 ? timeout_seconds * 1000 : -1;
      int rc = ::poll(&p, 1, timeout_ms);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return Outcome::kTimedOut;
    }
    state = PQconnectPoll(conn);
  }
}

}  // namespace

STATUS Connect(std::string_view server, Connection* out) {
  if (server.empty()) return kStatusServerBadName;
  bool explicit_mode =
      std::getenv("PGSSLMODE") != nullptr || std::getenv("PGREQUIRESSL") != nullptr;
  if (FormOf(server) != ServerForm::kService) {
    // libpq's parse error may quote the password: it is never shown.
    char* error = nullptr;
    Options parsed(PQconninfoParse(std::string(server).c_str(), &error));
    if (parsed == nullptr) {
      PQfreemem(error);
      return kStatusServerBadName;
    }
    if (HasOption(parsed.get(), "sslmode") || HasOption(parsed.get(), "requiressl"))
      explicit_mode = true;
  }

  Connection conn = Start(server, false);
  if (conn == nullptr) return kStatusNoMemory;
  if (PQstatus(conn.get()) == CONNECTION_BAD) return StatusFromConnect(conn.get(), server, true);
  int timeout = 0;
  {
    Options used(PQconninfo(conn.get()));
    if (used == nullptr) return kStatusNoMemory;
    if (NeedsVerifyFull(OptionValue(used.get(), "host"), OptionValue(used.get(), "hostaddr"),
                        OptionValue(used.get(), "sslmode"), explicit_mode)) {
      conn = Start(server, true);
      if (conn == nullptr) return kStatusNoMemory;
      if (PQstatus(conn.get()) == CONNECTION_BAD)
        return StatusFromConnect(conn.get(), server, true);
    }
    timeout = std::atoi(OptionValue(used.get(), "connect_timeout").c_str());
    if (timeout > 0 && timeout < 2) timeout = 2;  // as libpq reads it
  }
  // Server errors of the login carry their SQLSTATE in the message.
  PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
  Outcome outcome = Complete(conn.get(), timeout);
  if (outcome == Outcome::kTimedOut) return kStatusServerNotListening;
  if (outcome == Outcome::kFailed) return StatusFromConnect(conn.get(), server, false);
  PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT);
  *out = std::move(conn);
  return kStatusOk;
}

}  // namespace client::storage::pg
