// The tables of the server store, in schema "rex" of the server database:
//
//   rex.catalog        one row per document database:
//     id              integer identity, names the database's table and sequence
//     name            bytea, the database name as given (any bytes)
//     name_hash       bytea, sha256(name), unique (names of any length)
//     format_version  integer, 1
//     id_block        integer, identifiers reserved at a time (1000)
//     created         timestamptz
//   rex.docs_<id>      the documents of catalog row <id>:
//     id bigint primary key (1 .. 4294967295), created timestamptz,
//     modified timestamptz, body bytea (the same body as in a local file)
//   rex.ids_<id>       the sequence whose every value begins a block of
//                      id_block identifiers: 1, 1001, 2001, ...
//
// Table names come from the catalog row number, never from the user's
// text; a database name reaches the server only as a bound parameter.
// Tested by tests/client/pg_store_test.cc.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "client/api.h"

namespace client::storage::pg {

inline constexpr int kServerFormatVersion = 1;
inline constexpr int kIdBlock = 1000;

struct CatalogEntry {
  std::int64_t id = 0;
  int id_block = kIdBlock;
  std::string table;     // "rex.docs_<id>"
  std::string sequence;  // "rex.ids_<id>"
};

// Finds database `name`, or with `create` makes it (catalog row, table and
// sequence in one transaction; two programs making the same name at once
// both end up with the one database). Without `create` a missing database
// gives kStatusServerNoSuchDatabase and nothing is written. An unknown
// format version gives kStatusUnknownVersion.
STATUS OpenCatalogEntry(PGconn* conn, std::string_view name, bool create, CatalogEntry* entry);

}  // namespace client::storage::pg
