// Database objects, the document scan for the search, and the database
// operations of the public interface: SetOpenMode, OpenDatabase (a local
// file, or a server database for a path that BuildNetPath made from a
// server name), CloseDatabase. Each runs inside GuardStatus
// (client/api_entry.h).
#include "client/database.h"

#include <new>
#include <vector>

#include "client/api_entry.h"
#include "client/document.h"
#include "client/server_path.h"
#include "client/storage/pg_store.h"
#include "client/storage/sqlite_store.h"
#include "client/testing/fault.h"

namespace client {

Database::Database(std::unique_ptr<storage::Store> store, std::string path)
    : store_(std::move(store)), path_(std::move(path)) {}

Database::~Database() { Close(); }

STATUS Database::Close() {
  if (closed_) return kStatusOk;
  // Open documents of this database go first: unstored changes are dropped.
  // Collected before anything is released, so that a failed allocation
  // leaves the database open to be closed again.
  std::vector<HANDLE> docs;
  ForEachHandle(HandleKind::kDocument, [&](HANDLE h, HandleObject* object) {
    if (static_cast<Document*>(object)->database() == this) docs.push_back(h);
  });
  closed_ = true;
  for (HANDLE h : docs) ReleaseHandle(h, HandleKind::kDocument);
  pending_.clear();
  STATUS s = store_->Close();
  AddClosedCommits(store_->CommittedDocuments());
  return s;
}

void Database::MaterializeBorrowersSlow(const storage::DocumentRow* row) {
  std::size_t kept = 0;
  bool out_of_memory = false;
  for (HANDLE h : borrowers_) {
    Document* doc = LookupDocument(h);
    if (doc == nullptr || doc->borrowed_from() == nullptr) continue;
    if (doc->borrowed_from() == row) {
      // A document that cannot take its copy is closed, not left pointing
      // at a row that goes away; the failure is then reported.
      try {
        doc->Materialize();
      } catch (const std::bad_alloc&) {
        ReleaseHandle(h, HandleKind::kDocument);
        out_of_memory = true;
      }
    } else {
      borrowers_[kept++] = h;  // borrows from an enclosing scan's row
    }
  }
  borrowers_.resize(kept);
  if (out_of_memory) throw std::bad_alloc();
}

namespace {

// Ends the visit of `row`: the enclosing scan's row is current again and
// the documents opened on `row` take their copies. Runs also when the visit
// ends with an exception, so that nothing keeps pointing at the row.
void EndVisit(HANDLE handle, const storage::DocumentRow* row, const storage::DocumentRow* outer) {
  if (Database* db = LookupDatabase(handle)) {
    db->set_current_row(outer);
    db->MaterializeBorrowers(row);
  }
}

}  // namespace

STATUS ScanDocuments(HANDLE handle,
                     const std::function<STATUS(const storage::DocumentRow& row)>& visit,
                     std::uint32_t max_visits) {
  constexpr std::size_t kBatchRows = 1024;
  constexpr std::size_t kBatchBytes = 1 << 20;
  storage::RowBatch batch;
  std::uint32_t after = 0;
  std::uint32_t visits = 0;
  for (;;) {
    Database* db = LookupDatabase(handle);  // the visitor may have closed it
    if (db == nullptr) return kStatusInvalidHandle;
    STATUS s = db->store().ReadBatch(after, kBatchRows, kBatchBytes, &batch);
    if (s != kStatusOk) return s;
    if (batch.size() == 0) return kStatusOk;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      storage::DocumentRow row = batch.Row(i);
      // Identifiers rise in a sound file. One that does not is a damaged
      // index, which could hand out the same rows again and again: every
      // row is visited at most once, so a scan ends after the rows the
      // file holds.
      if (row.id <= after) return kStatusDatabaseCorrupt;
      db = LookupDatabase(handle);
      if (db == nullptr) return kStatusInvalidHandle;
      const storage::DocumentRow* outer = db->current_row();  // a scan inside a scan
      db->set_current_row(&row);
      try {
        s = visit(row);
      } catch (...) {
        EndVisit(handle, &row, outer);
        throw;
      }
      EndVisit(handle, &row, outer);
      if (s != kStatusOk) return s;
      if (++visits == max_visits) return kStatusOk;
      after = row.id;
    }
  }
}

}  // namespace client

namespace client {
namespace {
std::uint16_t open_mode = kOpenCreate;
// The documents that the commits of the databases closed since InitClient
// kept.
std::uint64_t closed_commits = 0;
}  // namespace

void ResetOpenMode() { open_mode = kOpenCreate; }
void ResetCommittedDocuments() { closed_commits = 0; }
void AddClosedCommits(std::uint64_t documents) { closed_commits += documents; }
}  // namespace client

STATUS SetOpenMode(std::uint16_t mode) {
  return client::GuardStatus(client::testing::Op::SetOpenMode, [&]() -> STATUS {
    if (mode != kOpenCreate && mode != kOpenExisting) return kStatusInvalidArgument;
    client::open_mode = mode;
    return kStatusOk;
  });
}

STATUS OpenDatabase(const char* path, HANDLE* db) {
  return client::GuardStatus(client::testing::Op::OpenDatabase, [&]() -> STATUS {
    STATUS s;
    if (db == nullptr) return kStatusInvalidArgument;
    if (path == nullptr || *path == '\0') return kStatusNoFileName;
    std::unique_ptr<client::storage::Store> store;
    std::string server, name;
    if (client::SplitServerPath(path, &server, &name)) {
      if (name.empty()) return kStatusNoFileName;
      client::storage::PgOptions options;
      options.create_if_missing = client::open_mode == kOpenCreate;
      s = client::storage::OpenPgStore(server, name, options, &store);
    } else if (client::IsServerPath(path)) {
      return kStatusServerBadName;
    } else {
      client::storage::SqliteOptions options;
      options.create_if_missing = client::open_mode == kOpenCreate;
      s = client::storage::OpenSqliteStore(path, options, &store);
    }
    if (s != kStatusOk) return s;
    auto object = std::make_unique<client::Database>(std::move(store), path);
    client::Database* raw = object.get();
    HANDLE h = client::IssueHandle(client::HandleKind::kDatabase, std::move(object));
    if (h == 0) return kStatusNoFreeHandle;
    raw->set_handle(h);
    *db = h;
    return kStatusOk;
  });
}

std::uint64_t CommittedDocuments() {
  return client::Guard(
      client::testing::Op::CommittedDocuments,
      [] {
        std::uint64_t documents = client::closed_commits;
        client::ForEachHandle(client::HandleKind::kDatabase,
                              [&](HANDLE, client::HandleObject* object) {
                                auto* database = static_cast<client::Database*>(object);
                                if (!database->closed())
                                  documents += database->store().CommittedDocuments();
                              });
        return documents;
      },
      [] { return std::uint64_t{0}; });
}

STATUS CloseDatabase(HANDLE db) {
  return client::GuardStatus(client::testing::Op::CloseDatabase, [&]() -> STATUS {
    STATUS s;
    client::Database* object = client::LookupDatabase(db);
    if (object == nullptr) return kStatusInvalidHandle;
    s = object->Close();
    client::ReleaseHandle(db, client::HandleKind::kDatabase);
    return s;
  });
}
