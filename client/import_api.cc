// The import journal operations of the public interface: BeginImport,
// MarkImportPosition, EndImport, ListImports. The store keeps the journal
// (Store::BeginImport and the rest); each operation runs inside
// GuardStatus (client/api_entry.h).
#include "client/api.h"
#include "client/api_entry.h"
#include "client/database.h"

using client::GuardStatus;
using client::testing::Op;

STATUS BeginImport(HANDLE db, std::int64_t resumeId, std::uint16_t flags) {
  return GuardStatus(Op::BeginImport, [&]() -> STATUS {
    client::Database* database = client::LookupDatabase(db);
    if (database == nullptr) return kStatusInvalidHandle;
    // Any flag bit besides kImportAllOrNothing is refused, as is a negative resumeId; zero goes
    // through to the store.
    if ((flags & ~kImportAllOrNothing) != 0 || resumeId < 0) return kStatusInvalidArgument;
    return database->store().BeginImport(resumeId, (flags & kImportAllOrNothing) != 0);
  });
}

STATUS MarkImportPosition(HANDLE db, const ImportPosition* position) {
  return GuardStatus(Op::MarkImportPosition, [&]() -> STATUS {
    client::Database* database = client::LookupDatabase(db);
    if (database == nullptr) return kStatusInvalidHandle;
    client::storage::Store& store = database->store();
    // A null position and a call with no import running give the same status, so a caller can't
    // tell them apart by it.
    if (position == nullptr || !store.ImportRunning()) return kStatusInvalidArgument;
    store.MarkPosition(*position);
    return kStatusOk;
  });
}

// Gives 1 or 0 rather than a STATUS: 0 stands both for a handle that is no database and for a
// store that wants no position now.
std::uint16_t ImportPositionWanted(HANDLE db) {
  client::Database* database = client::LookupDatabase(db);
  return database != nullptr && database->store().PositionWanted() ? 1 : 0;
}

STATUS EndImport(HANDLE db, std::uint16_t commit, std::uint16_t finished) {
  return GuardStatus(Op::EndImport, [&]() -> STATUS {
    client::Database* database = client::LookupDatabase(db);
    if (database == nullptr) return kStatusInvalidHandle;
    client::storage::Store& store = database->store();
    // The store is asked to end an import only while one is running; `commit` and `finished` each
    // count as true for any nonzero value.
    if (!store.ImportRunning()) return kStatusInvalidArgument;
    return store.EndImport(commit != 0, finished != 0);
  });
}

STATUS ListImports(HANDLE db, std::vector<ImportEntry>& entries) {
  return GuardStatus(Op::ListImports, [&]() -> STATUS {
    client::Database* database = client::LookupDatabase(db);
    if (database == nullptr) return kStatusInvalidHandle;
    // Read into a local list first, so a failed read leaves the caller's entries as they were; a
    // successful one replaces them rather than adding to them.
    std::vector<ImportEntry> read;
    STATUS s = database->store().ListImports(&read);
    if (s == kStatusOk) entries = std::move(read);
    return s;
  });
}
