// Finding and creating document databases in the catalog.
#include "client/storage/pg_schema.h"

#include <cstdlib>
#include <string>

#include "client/storage/pg_connect.h"
#include "client/storage/pg_status.h"
#include "client/storage/pg_wait.h"

namespace client::storage::pg {
namespace {

// Held while the schema and a database are made, so that two programs
// making them at once take turns ("REXD" and 1).
constexpr char kCreateLock[] = "5928241533584146433";
static_assert(0x5245584400000001LL == 5928241533584146433LL);

// Harmless to run again, as Create does for each new database. The unique constraint is on the
// 32-byte hash because an index entry has a size limit that a long name could pass; Create's ON
// CONFLICT relies on it.
constexpr char kCreateSchema[] =
    "CREATE SCHEMA IF NOT EXISTS rex;"
    "CREATE TABLE IF NOT EXISTS rex.catalog("
    " id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " name bytea NOT NULL,"
    " name_hash bytea GENERATED ALWAYS AS (sha256(name)) STORED UNIQUE,"
    " format_version integer NOT NULL,"
    " id_block integer NOT NULL CHECK (id_block > 0),"
    " created timestamptz NOT NULL DEFAULT now())";

enum class Found { kNo, kYes };

// Runs a statement with the name as its one binary parameter.
Result ExecWithName(PGconn* conn, const char* sql, std::string_view name) {
  const char* values[1] = {name.empty() ? "" : name.data()};  // nullptr would be NULL
  int lengths[1] = {static_cast<int>(name.size())};
  // Binary format with an explicit length passes the name's bytes unchanged, zero bytes included,
  // and needs no terminator after them.
  int formats[1] = {1};
  Oid types[1] = {17};  // bytea
  return ExecParams(conn, sql, 1, types, values, lengths, formats, 0);
}

bool Ok(const Result& r, ExecStatusType expected) {
  return r != nullptr && PQresultStatus(r.get()) == expected;
}

// Tells a missing database from a failure: kStatusOk with kNo means there is none, and entry may
// be used only with kYes, since some errors come after parts of it are set.
STATUS Find(PGconn* conn, std::string_view name, Found* found, CatalogEntry* entry) {
  *found = Found::kNo;
  // to_regclass gives NULL for a missing table where naming it in a query would be an error, so a
  // server never used before simply has no such database.
  Result exists = Exec(conn, "SELECT to_regclass('rex.catalog') IS NOT NULL");
  if (!Ok(exists, PGRES_TUPLES_OK) || PQntuples(exists.get()) != 1)
    return StatusFromResult(conn, exists.get());
  if (PQgetvalue(exists.get(), 0, 0)[0] != 't') return kStatusOk;
  // The tables must be there, and the document table's four columns of
  // their types: a column changed by hand would give wrong values.
  Result row = ExecWithName(
      conn,
      "SELECT id, format_version, id_block,"
      " to_regclass('rex.docs_' || id) IS NOT NULL AND to_regclass('rex.ids_' || id) IS NOT NULL"
      " AND (SELECT count(*) FROM pg_attribute WHERE attrelid = to_regclass('rex.docs_' || id)"
      " AND attnum > 0 AND NOT attisdropped AND attname || ' ' || format_type(atttypid, NULL) IN"
      " ('id bigint', 'created timestamp with time zone', 'modified timestamp with time zone',"
      " 'body bytea')) = 4"
      " FROM rex.catalog WHERE name_hash = sha256($1) AND name = $1",
      name);
  if (!Ok(row, PGRES_TUPLES_OK)) return StatusFromResult(conn, row.get());
  if (PQntuples(row.get()) == 0) return kStatusOk;
  if (PQnfields(row.get()) != 4) return kStatusServerTablesDamaged;
  entry->id = std::strtoll(PQgetvalue(row.get(), 0, 0), nullptr, 10);
  long version = std::strtol(PQgetvalue(row.get(), 0, 1), nullptr, 10);
  entry->id_block = static_cast<int>(std::strtol(PQgetvalue(row.get(), 0, 2), nullptr, 10));
  // True only if both relations exist and all four name and type pairs were counted; further
  // columns do not matter.
  bool tables = PQgetvalue(row.get(), 0, 3)[0] == 't';
  // Checked before the tables, which another format may lay out differently: version 2 without
  // these tables is unknown, while version 0 is damaged.
  if (version > kServerFormatVersion) return kStatusUnknownVersion;
  if (version < 1 || entry->id < 1 || entry->id_block < 1 || !tables)
    return kStatusServerTablesDamaged;
  entry->table = "rex.docs_" + std::to_string(entry->id);
  entry->sequence = "rex.ids_" + std::to_string(entry->id);
  *found = Found::kYes;
  return kStatusOk;
}

// Does everything in one transaction, so a failure at any step before COMMIT leaves neither a
// catalog row without its tables nor the reverse.
STATUS Create(PGconn* conn, std::string_view name) {
  Result begin = Exec(conn, "BEGIN");
  if (!Ok(begin, PGRES_COMMAND_OK)) return StatusFromResult(conn, begin.get());
  auto fail = [conn](const Result& r) {
    // Taken before the ROLLBACK, which could itself lose the connection and so hide the first
    // error.
    STATUS s = StatusFromResult(conn, r.get());
    Result rollback = Exec(conn, "ROLLBACK");
    return s;
  };
  // The lock belongs to the transaction and goes with its COMMIT or ROLLBACK, so nothing has to
  // release it. It comes before the schema statements because IF NOT EXISTS alone can still
  // collide when two sessions run it at once.
  std::string lock = std::string("SELECT pg_advisory_xact_lock(") + kCreateLock + ")";
  Result locked = Exec(conn, lock.c_str());
  if (!Ok(locked, PGRES_TUPLES_OK)) return fail(locked);
  Result schema = Exec(conn, kCreateSchema);
  if (!Ok(schema, PGRES_COMMAND_OK)) return fail(schema);
  Result row = ExecWithName(conn,
                            "INSERT INTO rex.catalog(name, format_version, id_block)"
                            " VALUES($1, 1, 1000) ON CONFLICT (name_hash) DO NOTHING RETURNING id",
                            name);
  // Stops the build when a constant changes without the SQL here: the 1 and 1000 in the INSERT,
  // and the sequence's INCREMENT BY 1000 below.
  static_assert(kServerFormatVersion == 1 && kIdBlock == 1000);
  if (!Ok(row, PGRES_TUPLES_OK)) return fail(row);
  // No row means that the name was already there, made by another program since Find looked; its
  // tables came in the same transaction, so only the COMMIT is left.
  if (PQntuples(row.get()) == 1) {
    std::string id = std::to_string(std::strtoll(PQgetvalue(row.get(), 0, 0), nullptr, 10));
    std::string table = "rex.docs_" + id;
    // For id 7 this makes rex.docs_7 and rex.ids_7, whose values 1, 1001, 2001 each begin a block.
    // NO CYCLE makes the sequence fail at its end instead of giving blocks out again, and OWNED BY
    // drops it along with the table.
    std::string sql = "CREATE TABLE " + table +
                      "(id bigint PRIMARY KEY CHECK (id BETWEEN 1 AND 4294967295),"
                      " created timestamptz NOT NULL, modified timestamptz NOT NULL,"
                      " body bytea NOT NULL);"
                      // Bodies are kept uncompressed: compressing them costs
                      // the server more time on import and export than it saves.
                      "ALTER TABLE " +
                      table +
                      " ALTER COLUMN body SET STORAGE EXTERNAL;"
                      "CREATE SEQUENCE rex.ids_" +
                      id +
                      " AS bigint INCREMENT BY 1000 MINVALUE 1 MAXVALUE 4294967295 START WITH 1"
                      " NO CYCLE OWNED BY " +
                      table + ".id";
    Result made = Exec(conn, sql.c_str());
    if (!Ok(made, PGRES_COMMAND_OK)) return fail(made);
  }
  Result commit = Exec(conn, "COMMIT");
  if (!Ok(commit, PGRES_COMMAND_OK)) return StatusFromResult(conn, commit.get());
  return kStatusOk;
}

}  // namespace

STATUS OpenCatalogEntry(PGconn* conn, std::string_view name, bool create, CatalogEntry* entry) {
  Found found = Found::kNo;
  STATUS s = Find(conn, name, &found, entry);
  if (s != kStatusOk || found == Found::kYes) return s;
  if (!create) return kStatusServerNoSuchDatabase;
  s = Create(conn, name);
  if (s != kStatusOk) return s;
  // Create does not return the id, and another program may have made the row, so the entry is read
  // back and checked in the same way as an existing one.
  s = Find(conn, name, &found, entry);
  if (s == kStatusOk && found == Found::kNo) return kStatusServerTablesDamaged;
  return s;
}

}  // namespace client::storage::pg
