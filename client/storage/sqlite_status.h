// SQLite result codes to library status codes, each with a text that says
// in plain words what went wrong.
#pragma once

#include <sqlite3.h>

#include "client/api.h"

namespace client::storage {

// The status for a failed SQLite call on `db` (which may be null) that
// returned `rc`. Codes without a status of their own get a text made from
// the engine's message.
STATUS StatusFromSqlite(int rc, sqlite3* db);

}  // namespace client::storage
