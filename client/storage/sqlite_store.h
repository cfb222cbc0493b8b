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
// Writing: new documents are copied into a bounded queue and inserted by a
// writer thread, which begins the write transaction, reads the next
// identifier in it, and commits after SqliteOptions::commit_documents
// documents, after commit_interval (also when no call comes), and at Close;
// the caller goes on meanwhile. InsertLater gives a ticket, InsertedId its
// identifier (waiting for the writer); Insert stores on the calling thread. A failure of the writer
// is given by the next InsertLater, Update or Close, and the documents queued after it are dropped.
// Reads and updates first wait until the queue is written, so they see every document handed over.
// When the writer is idle the caller begins the transaction itself, so that a file that cannot be
// written is reported at once. A waiting lock is waited for as long as the
// other side makes progress, and given up after busy_patience without any.
//
// Batch reads: a body above 1 MiB ends its batch and is read into it through
// a blob handle once SQLite has let go of its own copy, so that it is never
// held twice.
// Tested by tests/client/database_test.cc and tests/client/concurrency_test.cc.
#pragma once

#include <chrono>
#include <cstddef>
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
  // Bodies of new documents queued for the writer thread, in bytes (an
  // entry counted as 32 more): a caller that would pass it waits. The writer
  // holds one more batch of at most this size while it inserts it.
  std::size_t queue_bytes = 2 << 20;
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
