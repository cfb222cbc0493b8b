// The server store: a document database held in a PostgreSQL server
// database (tables: pg_schema.h), reached through libpq.
//
// Writing: new documents are sent with COPY ... FROM STDIN (FORMAT binary)
// in batches, each its own transaction, ended after PgOptions::batch_bytes
// of bodies, after batch_interval (checked at each write), before a read
// and at Close. A batch that fails is rolled back whole and the call that
// sent it returns the status; batches committed before stay. Identifiers
// come in blocks from the database's sequence, so two programs writing one
// database never collide and never wait for each other per document.
//
// Reading: a scan is one ordered, streaming COPY ... TO STDOUT (FORMAT
// binary) that ReadBatch calls continue while each asks for the rows after
// the last one given. A read the server cancels (a standby's conflict with
// recovery, for one) is started again after the last row seen, up to
// read_retries times in one scan. Any other call while a stream is open
// cancels it.
// Tested by tests/client/pg_store_test.cc and the suites over both stores.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "client/api.h"
#include "client/storage/store.h"

namespace client::storage {

struct PgOptions {
  // Whether a missing database is created; if not, Open gives
  // kStatusServerNoSuchDatabase and writes nothing.
  bool create_if_missing = true;
  std::size_t batch_bytes = 8 << 20;
  std::chrono::milliseconds batch_interval{1000};
  int read_retries = 3;
};

// Opens (or creates) database `name` on `server` (a libpq service name,
// connection URI or keyword string).
STATUS OpenPgStore(const std::string& server, const std::string& name, const PgOptions& options,
                   std::unique_ptr<Store>* store);

}  // namespace client::storage
