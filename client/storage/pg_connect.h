// Opening a connection to a database server from a server name, with the
// TLS rule of pg_conninfo.h applied and every failure given its status.
// Credentials come only from libpq's own sources: the server name, the
// service file, the password file, libpq's environment variables and
// client certificates.
// Tested by tests/client/pg_store_test.cc.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string_view>

#include "client/api.h"

namespace client::storage::pg {

struct ConnFinish {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using Connection = std::unique_ptr<PGconn, ConnFinish>;

struct ResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

// Connects to `server` (a service name, a connection URI or a keyword string).
STATUS Connect(std::string_view server, Connection* out);

}  // namespace client::storage::pg
