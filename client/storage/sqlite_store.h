// The SQLite store: a database file with one row per document.
//
// File: an SQLite database with application_id 0x52455844 and user_version
// equal to the format version (1), and the tables
//   documents(id INTEGER PRIMARY KEY, created INTEGER NOT NULL,
//             modified INTEGER NOT NULL, body BLOB NOT NULL)
//   meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID
//     holding 'format_version' and 'next_document_id'.
// A missing file is created (its folder must exist); a file that is not such
// a database is refused without being written.
//
// Writing: documents are stored inside one write transaction that is
// committed after SqliteOptions::commit_documents documents, after
// commit_interval (by a background thread when no call comes), and at
// Close. A waiting lock is waited for as long as the other side makes
// progress, and given up after busy_patience without any.
//
// Batch reads: a body above 1 MiB ends its batch and is read into it through
// a blob handle once SQLite has let go of its own copy, so that it is never
// held twice.
// Tested by tests/client/database_test.cc and tests/client/concurrency_test.cc.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "client/api.h"
#include "client/storage/store.h"

namespace client::storage {

inline constexpr std::uint32_t kApplicationId = 0x52455844;
inline constexpr int kFormatVersion = 1;

struct SqliteOptions {
  // Page size for a new file (bytes, a power of two from 512 to 65536).
  int page_size = 65536;
  // Page cache of one connection, in KiB.
  int cache_kib = 8 * 1024;
  // Journal mode for a new file ("DELETE", "TRUNCATE", "PERSIST", "WAL").
  const char* journal_mode = "DELETE";
  // Largest number of documents in one write transaction.
  int commit_documents = 10000;
  // Longest time a write transaction stays open.
  std::chrono::milliseconds commit_interval{1000};
  // How long to wait for a lock while the holder shows no progress.
  std::chrono::milliseconds busy_patience{30000};
  // Whether a missing file is created; if not, Open gives
  // kStatusDatabaseNotFound and creates nothing.
  bool create_if_missing = true;
};

// Opens (or, as the options say, creates) the database file at `path`.
STATUS OpenSqliteStore(const std::string& path, const SqliteOptions& options,
                       std::unique_ptr<Store>* store);

}  // namespace client::storage
