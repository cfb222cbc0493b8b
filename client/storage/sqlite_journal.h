// The import journal of a local database file: one row per import in the
// table
//   imports(id INTEGER PRIMARY KEY, bytes INTEGER NOT NULL,
//           records INTEGER NOT NULL, line INTEGER NOT NULL,
//           byte INTEGER NOT NULL, hash BLOB NOT NULL,
//           finished INTEGER NOT NULL, updated INTEGER NOT NULL)
// (the position of client/api.h's ImportPosition, whether the import read
// its text to the end, and when the row was last written, in Unix ms). The
// table is made by the first write of an import, inside its transaction,
// so that a file written without a journal is changed only by an import
// that commits. The documents and meta tables are never touched here.
// Tested by tests/client/import_journal_test.cc.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "client/api.h"
#include "client/storage/statement.h"

namespace client::storage {

class SqliteJournal {
 public:
  // Writes the row of import *id (a new row for 0, whose number *id then
  // receives) inside the running write transaction, making the table on
  // first use. Returns the SQLite result code.
  int Write(sqlite3* db, std::int64_t* id, const ImportPosition& position, bool finished,
            std::int64_t now_ms);
  // Reads every row, in the order of their numbers. SQLITE_CORRUPT for a
  // row that does not fit.
  int List(sqlite3* db, std::vector<ImportEntry>* entries);
  void Finalize() { write_.Finalize(); }

 private:
  Statement write_;
};

}  // namespace client::storage
