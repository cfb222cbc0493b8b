// The database object behind a database handle: its store, and the row a
// scan is visiting, which OpenDocument takes instead of reading the
// document again.
//
// Scans for the search: ScanDocuments visits every document in identifier
// order, reading rows in batches, each batch in its own short read
// transaction, so that a writer in another process is held up for one batch
// at most. While the visitor runs, the row it was given is the database's
// current row, and OpenDocument of that row's identifier builds the
// document from it without reading the file.
// Tested by tests/client/database_test.cc.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/api.h"
#include "client/handles.h"
#include "client/storage/store.h"

namespace client {

class Database : public HandleObject {
 public:
  Database(std::unique_ptr<storage::Store> store, std::string path);
  ~Database() override;

  HANDLE handle() const { return self_; }
  void set_handle(HANDLE self) { self_ = self; }
  storage::Store& store() { return *store_; }
  const std::string& path() const { return path_; }

  // The row being visited by a scan, or nullptr.
  const storage::DocumentRow* current_row() const { return current_row_; }
  void set_current_row(const storage::DocumentRow* row) { current_row_ = row; }

  // Documents opened on the current row without a copy; the scan makes
  // each still open take a copy before it moves on.
  void AddBorrower(HANDLE doc) { borrowers_.push_back(doc); }
  // Makes the documents borrowing from `row` take their copies. Inline
  // test first: a search opens no documents, and this runs for every row.
  void MaterializeBorrowers(const storage::DocumentRow* row) {
    if (!borrowers_.empty()) MaterializeBorrowersSlow(row);
  }

  // New documents handed to the store whose identifiers are still to be
  // asked for (Store::InsertLater tickets), by document handle.
  void AddPending(HANDLE doc, std::uint64_t ticket) { pending_.push_back({doc, ticket}); }
  // The ticket of `doc`, forgotten; 0 when there is none.
  std::uint64_t TakePending(HANDLE doc) {
    for (std::size_t i = pending_.size(); i-- > 0;) {
      if (pending_[i].first != doc) continue;
      std::uint64_t ticket = pending_[i].second;
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      return ticket;
    }
    return 0;
  }

  // Commits, closes the store and releases the database's open documents.
  STATUS Close();
  bool closed() const { return closed_; }

  // A database that keeps nothing (OpenScratchDatabase): its documents build
  // no body, only their item count.
  bool keeps_nothing() const { return keeps_nothing_; }
  void set_keeps_nothing() { keeps_nothing_ = true; }

 private:
  void MaterializeBorrowersSlow(const storage::DocumentRow* row);

  HANDLE self_ = 0;
  std::unique_ptr<storage::Store> store_;
  std::string path_;
  const storage::DocumentRow* current_row_ = nullptr;
  std::vector<HANDLE> borrowers_;
  std::vector<std::pair<HANDLE, std::uint64_t>> pending_;
  bool closed_ = false;
  bool keeps_nothing_ = false;
};

// The database of a live database handle, or nullptr.
inline Database* LookupDatabase(HANDLE handle) {
  return Lookup<Database>(handle, HandleKind::kDatabase);
}

// Visits every document of `db` in identifier order. `visit` returns 0 to go
// on; a nonzero result ends the scan and is returned. A storage failure is
// returned as its status; an identifier that does not rise (a damaged
// index) as kStatusDatabaseCorrupt, so that no row is visited twice. Memory
// stays bounded: at most 1024 rows or about 1 MiB of bodies are held at
// once, and a larger body is held alone (the store reads it once).
// With `max_visits` above 0 the scan ends, with kStatusOk, once that many
// rows have been visited (the last visit's nonzero result is still
// returned).
STATUS ScanDocuments(HANDLE db, const std::function<STATUS(const storage::DocumentRow& row)>& visit,
                     std::uint32_t max_visits = 0);

// Puts the open mode back to kOpenCreate; InitClient calls it.
void ResetOpenMode();

// The count CommittedDocuments gives for the databases already closed:
// InitClient sets it to 0, and each database adds its store's count when it
// closes.
void ResetCommittedDocuments();
void AddClosedCommits(std::uint64_t documents);

}  // namespace client
