// OpenScratchDatabase: a database that keeps nothing, for a run that reads
// and checks its input without a database to change. Documents are created,
// appended to and handed to UpdateDocument as in any database, with the
// same checks of their arguments and item counts; they build no body, and
// the store takes each and drops it.
#include <memory>

#include "client/api.h"
#include "client/api_entry.h"
#include "client/database.h"
#include "client/handles.h"
#include "client/storage/store.h"
#include "client/testing/fault.h"

namespace client {
namespace {

class ScratchStore : public storage::Store {
 public:
  STATUS Insert(std::span<const std::uint8_t>, std::int64_t, std::uint32_t* id) override {
    *id = 0;  // nothing is stored, so no document has an identifier
    return kStatusOk;
  }
  STATUS InsertLater(std::span<const std::uint8_t>, std::int64_t, std::uint64_t* ticket) override {
    *ticket = 0;
    return kStatusOk;
  }
  STATUS Update(std::uint32_t, std::span<const std::uint8_t>, std::int64_t) override {
    return kStatusOk;
  }
  STATUS Read(std::uint32_t, std::vector<std::uint8_t>*, std::int64_t*, std::int64_t*) override {
    return kStatusDocumentNotFound;
  }
  STATUS ReadBatch(std::uint32_t, std::size_t, std::size_t, storage::RowBatch* batch) override {
    batch->Clear();
    return kStatusOk;
  }
  STATUS Close() override { return kStatusOk; }
};

}  // namespace
}  // namespace client

STATUS OpenScratchDatabase(HANDLE* db) {
  return client::GuardStatus(client::testing::Op::OpenDatabase, [&]() -> STATUS {
    if (db == nullptr) return kStatusInvalidArgument;
    auto object = std::make_unique<client::Database>(std::make_unique<client::ScratchStore>(), "");
    client::Database* raw = object.get();
    raw->set_keeps_nothing();
    HANDLE h = client::IssueHandle(client::HandleKind::kDatabase, std::move(object));
    if (h == 0) return kStatusNoFreeHandle;
    raw->set_handle(h);
    *db = h;
    return kStatusOk;
  });
}
