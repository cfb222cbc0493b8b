// Server failures as status codes.
#include "client/storage/pg_status.h"

#include <cstring>

#include "client/status.h"
#include "client/storage/pg_conninfo.h"

namespace client::storage::pg {
namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool IsSqlState(std::string_view s) {
  if (s.size() != 5) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// With verbose errors a server's message reads "SEVERITY:  XXXXX: text";
// the first such code in a connection's message (it may hold one line per
// host tried).
std::string SqlStateIn(std::string_view message) {
  for (std::size_t at = message.find(":  "); at != std::string_view::npos;
       at = message.find(":  ", at + 1)) {
    std::string_view code = message.substr(at + 3, 5);
    if (IsSqlState(code) && message.substr(at + 8, 1) == ":") return std::string(code);
  }
  return {};
}

STATUS FromSqlState(std::string_view state) {
  if (state == "25006") return kStatusServerReadOnly;
  if (state == "57014" || state == "40001" || state == "40P01") return kStatusServerCancelled;
  if (state == "57P01" || state == "57P02" || state.substr(0, 2) == "08")
    return kStatusServerConnectionLost;
  if (state == "57P03" || state == "53300") return kStatusServerUnavailable;
  if (state == "53100") return kStatusDiskFull;
  if (state == "55P03") return kStatusDatabaseBusy;  // lock_timeout
  if (state == "42501") return kStatusServerPermissionDenied;
  if (state == "2200H") return kStatusNoMoreIds;
  if (state == "28P01" || state == "28000") return kStatusServerAuthFailed;
  if (state == "3D000") return kStatusServerDatabaseMissing;
  if (state == "42P01" || state == "42703" || state == "42804" || state == "22P03" ||
      state == "23502" || state == "23514" || state == "42P07" ||
      state == "23505")  // an identifier of ours already taken by a row put in by hand
    return kStatusServerTablesDamaged;
  return kStatusOk;
}

std::string FirstLine(std::string_view text) {
  std::size_t end = text.find('\n');
  return std::string(text.substr(0, end));
}

}  // namespace

std::string Scrub(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4))
    text.replace(at, secret.size(), "****");
  return text;
}

STATUS StatusFromResult(PGconn* conn, const PGresult* result) {
  if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD) return kStatusServerConnectionLost;
  if (result == nullptr) return kStatusNoMemory;
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  STATUS s = state != nullptr ? FromSqlState(state) : kStatusOk;
  // A cancelled statement is said in the server's words (a statement
  // timeout, a conflict with recovery); kStatusServerCancelled is for a read
  // whose retries were used up.
  if (s != kStatusOk && s != kStatusServerCancelled) return s;
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  std::string text = s == kStatusServerCancelled ? "The database server cancelled the statement: "
                                                 : "The database server failed: ";
  text += primary != nullptr ? primary : FirstLine(PQresultErrorMessage(result));
  if (state != nullptr) text += std::string(" (SQLSTATE ") + state + ")";
  const char* password = PQpass(conn);
  return RegisterStatusText(Scrub(std::move(text), password != nullptr ? password : ""));
}

bool IsRetryable(const PGresult* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr && FromSqlState(state) == kStatusServerCancelled;
}

STATUS StatusFromConnect(PGconn* conn, std::string_view server, bool at_start) {
  if (conn == nullptr) return kStatusNoMemory;
  std::string message = PQerrorMessage(conn);
  std::string state = SqlStateIn(message);
  if (!state.empty()) {
    STATUS s = FromSqlState(state);
    if (s != kStatusOk && s != kStatusServerCancelled) return s;
  }
  if (PQconnectionNeedsPassword(conn)) return kStatusServerNoPassword;
  if (Contains(message, "could not translate host name")) return kStatusServerUnknownHost;
  if (Contains(message, "definition of service") || Contains(message, "service file"))
    return kStatusServerUnknownService;
  if (Contains(message, "server does not support SSL")) return kStatusServerTlsRefused;
  if (Contains(message, "certificate")) return kStatusServerCertificate;
  if (Contains(message, "Is the server running") || Contains(message, "Connection refused") ||
      Contains(message, "No such file or directory") || Contains(message, "timeout expired") ||
      Contains(message, "Network is unreachable") || Contains(message, "No route to host"))
    return kStatusServerNotListening;
  if (Contains(message, "server closed the connection unexpectedly") ||
      Contains(message, "Connection reset"))
    return kStatusServerConnectionLost;
  // A failure before any connection attempt is about the name itself (an
  // option or value libpq refuses), and libpq's text may quote the name.
  if (at_start && MayHoldPassword(server)) return kStatusServerBadName;
  const char* password = PQpass(conn);
  std::string secret = password != nullptr ? password : "";
  std::string text =
      at_start ? "The server name is not valid: " : "The database server connection failed: ";
  text += FirstLine(message);
  text = Scrub(std::move(text), secret);
  if (MayHoldPassword(server)) {
    // Without a parse error libpq does not echo the name; should it still
    // show up, it is shown masked.
    std::string plain(server);
    std::size_t at = text.find(plain);
    if (at != std::string::npos) text.replace(at, plain.size(), MaskPassword(server));
  }
  return RegisterStatusText(std::move(text));
}

}  // namespace client::storage::pg
