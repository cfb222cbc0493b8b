// Mapping of SQLite result codes to status codes.
#include "client/storage/sqlite_status.h"

#include <string>

#include "client/status.h"

namespace client::storage {

// Sorts SQLite result codes into the library's fixed statuses; a code with no case gets a status
// registered with the engine's own message.
STATUS StatusFromSqlite(int rc, sqlite3* db) {
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517 = 2 * 256 + 5, counts as
  // SQLITE_BUSY, 5.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return kStatusOk;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL: return kStatusDatabaseBusy;
    case SQLITE_FULL: return kStatusDiskFull;
    case SQLITE_READONLY: return kStatusReadOnly;
    case SQLITE_CANTOPEN: return kStatusCannotOpen;
    case SQLITE_NOTADB: return kStatusNotADatabase;
    case SQLITE_CORRUPT: return kStatusDatabaseCorrupt;
    case SQLITE_IOERR: return kStatusIoError;
    case SQLITE_NOMEM: return kStatusNoMemory;
    case SQLITE_TOOBIG: return kStatusDocumentTooLarge;
    case SQLITE_PERM:
    case SQLITE_AUTH: return kStatusAccessDenied;
    default: {
      std::string text = "The database engine failed: ";
      // sqlite3_errmsg describes the connection's latest call, so map rc before using `db` again.
      text += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      return RegisterStatusText(std::move(text));
    }
  }
}

}  // namespace client::storage
