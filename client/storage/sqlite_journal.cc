// The import journal table of a local file: made on first use, one row
// written per commit of an import, all rows read for a resume.
#include "client/storage/sqlite_journal.h"

#include <cstring>

namespace client::storage {

// Keeps one row per import in the `imports` table. Write creates the table and its upsert on first
// use and holds the statement in write_ for later commits; List reads the rows back with
// statements of its own. After a rollback the store finalizes write_, so that the next Write runs
// the CREATE again, since the table may have gone with the transaction.
int SqliteJournal::Write(sqlite3* db, std::int64_t* id, const ImportPosition& position,
                         bool finished, std::int64_t now_ms) {
  if (write_.get() == nullptr) {
    int rc = sqlite3_exec(db,
                          "CREATE TABLE IF NOT EXISTS imports(id INTEGER PRIMARY KEY,"
                          " bytes INTEGER NOT NULL, records INTEGER NOT NULL,"
                          " line INTEGER NOT NULL, byte INTEGER NOT NULL, hash BLOB NOT NULL,"
                          " finished INTEGER NOT NULL, updated INTEGER NOT NULL)",
                          nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    // The first write of an import inserts its row; later writes with the same id hit the conflict
    // and overwrite it, so an import keeps one row.
    rc = write_.Prepare(db,
                        "INSERT INTO imports(id, bytes, records, line, byte, hash, finished,"
                        " updated) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
                        " ON CONFLICT(id) DO UPDATE SET bytes = excluded.bytes,"
                        " records = excluded.records, line = excluded.line,"
                        " byte = excluded.byte, hash = excluded.hash,"
                        " finished = excluded.finished, updated = excluded.updated");
    if (rc != SQLITE_OK) {
      write_.Finalize();
      return rc;
    }
  }
  Statement::Use use(write_);
  // Id 0 is not bound: for a NULL primary key SQLite picks the number itself.
  if (*id != 0) sqlite3_bind_int64(*use, 1, *id);
  sqlite3_bind_int64(*use, 2, static_cast<std::int64_t>(position.bytes));
  sqlite3_bind_int64(*use, 3, static_cast<std::int64_t>(position.records));
  sqlite3_bind_int64(*use, 4, position.line);
  sqlite3_bind_int64(*use, 5, position.byte);
  // SQLITE_STATIC makes no copy, so position must stay unchanged until the step is done.
  sqlite3_bind_blob(*use, 6, position.hash, sizeof position.hash, SQLITE_STATIC);
  sqlite3_bind_int(*use, 7, finished ? 1 : 0);
  sqlite3_bind_int64(*use, 8, now_ms);
  int rc = sqlite3_step(*use);
  if (rc != SQLITE_DONE) return rc;
  // Read only for a new row: an upsert that updates leaves the last rowid alone, and it could then
  // be that of a document.
  if (*id == 0) *id = sqlite3_last_insert_rowid(db);
  return SQLITE_OK;
}

int SqliteJournal::List(sqlite3* db, std::vector<ImportEntry>* entries) {
  entries->clear();
  Statement exists;
  int rc = exists.Prepare(
      db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'imports'");
  if (rc != SQLITE_OK) return rc;
  {
    Statement::Use use(exists);
    rc = sqlite3_step(*use);
    if (rc != SQLITE_ROW) return rc;
    // A file that never had a journal gives an empty list, not an error.
    if (sqlite3_column_int64(*use, 0) == 0) return SQLITE_OK;
  }
  Statement rows;
  rc = rows.Prepare(db,
                    "SELECT id, bytes, records, line, byte, hash, finished FROM imports"
                    " ORDER BY id");
  if (rc != SQLITE_OK) return rc;
  Statement::Use use(rows);
  while ((rc = sqlite3_step(*use)) == SQLITE_ROW) {
    ImportEntry e;
    e.id = sqlite3_column_int64(*use, 0);
    std::int64_t bytes = sqlite3_column_int64(*use, 1);
    std::int64_t records = sqlite3_column_int64(*use, 2);
    const void* hash = sqlite3_column_blob(*use, 5);
    // Checked before the casts and the memcpy: -1 bytes would turn into 18446744073709551615, and
    // a shorter blob would be read past its end.
    if (bytes < 0 || records < 0 || hash == nullptr ||
        sqlite3_column_bytes(*use, 5) != static_cast<int>(sizeof e.position.hash)) {
      entries->clear();
      return SQLITE_CORRUPT;
    }
    e.position.bytes = static_cast<std::uint64_t>(bytes);
    e.position.records = static_cast<std::uint64_t>(records);
    e.position.line = sqlite3_column_int64(*use, 3);
    e.position.byte = sqlite3_column_int64(*use, 4);
    std::memcpy(e.position.hash, hash, sizeof e.position.hash);
    e.finished = sqlite3_column_int64(*use, 6) != 0;
    entries->push_back(e);
  }
  // A failure midway drops the rows already read, so the caller gets the whole list or none.
  if (rc != SQLITE_DONE) {
    entries->clear();
    return rc;
  }
  return SQLITE_OK;
}

}  // namespace client::storage
