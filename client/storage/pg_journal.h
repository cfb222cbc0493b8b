// The import journal of a server database: one row per import in the table
//   rex.imports_<id>  (id of the database's catalog row)
//     id bigint identity primary key, bytes bigint, records bigint,
//     line bigint, byte bigint, hash bytea (16 bytes), finished boolean,
//     updated timestamptz
// (the position of client/api.h's ImportPosition and whether the import
// read its text to the end). The table is made, in a short transaction of
// its own, before an import's first write, so that a database made before
// it had a journal takes imports as before; its documents are never
// touched here. The table's name, like the others', comes from the catalog
// row number only.
// Tested by tests/client/import_journal_test.cc.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/api.h"

namespace client::storage::pg {

// "rex.imports_<id>" for catalog row `catalog_id`.
std::string JournalTable(std::int64_t catalog_id);

// Makes the table when it is missing (outside any transaction).
STATUS EnsureJournalTable(PGconn* conn, const std::string& table);

// Writes the row of import *id (a new row for 0, whose number *id then
// receives) in the running transaction.
STATUS WriteJournalRow(PGconn* conn, const std::string& table, std::int64_t* id,
                       const ImportPosition& position, bool finished);

// Reads every row in the order of their numbers (none when the table is
// missing); kStatusServerTablesDamaged for rows that do not fit.
STATUS ListJournalRows(PGconn* conn, const std::string& table, std::vector<ImportEntry>* entries);

}  // namespace client::storage::pg
