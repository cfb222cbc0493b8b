// Mapping of server failures to status codes: a failed statement by its
// SQLSTATE, a failed connection by what libpq says went wrong. Texts made
// from the server's own words never hold the connection's password.
// Tested by tests/client/pg_store_test.cc.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>

#include "client/api.h"

namespace client::storage::pg {

// The status of a statement whose result is `result` (which may be null: no
// result at all). Connection failures give kStatusServerConnectionLost, a
// lock not got within the lock timeout kStatusDatabaseBusy, and a cancelled
// statement a text in the server's words (the caller that retried it gives
// kStatusServerCancelled).
STATUS StatusFromResult(PGconn* conn, const PGresult* result);

// True when the failure of `result` is a cancellation a read may retry: a
// cancelled statement, a serialization failure or a deadlock (a standby's
// conflict with recovery gives one of these).
bool IsRetryable(const PGresult* result);

// The status of a connection that failed to open. `server` is the server
// name as given (for masking); `at_start` says that libpq refused it before
// trying any host, whose message is then shown only for a name that holds
// no password.
STATUS StatusFromConnect(PGconn* conn, std::string_view server, bool at_start);

// `text` with every occurrence of `secret` (when not empty) replaced by "****".
std::string Scrub(std::string text, std::string_view secret);

}  // namespace client::storage::pg
