// The document and item operations of the public interface: CreateDocument,
// AppendItem, UpdateDocument, CloseDocument, OpenDocument, FirstItem,
// NextItem, QueryItem, GetDocumentId. Each runs inside GuardStatus
// (client/api_entry.h).
#include <chrono>
#include <cstring>

#include "client/api.h"
#include "client/api_entry.h"
#include "client/database.h"
#include "client/document.h"
#include "client/handles.h"
#include "client/testing/fault.h"

namespace {

using client::GuardStatus;
using client::testing::Op;

// Wall-clock time in milliseconds since the system clock's epoch, which UpdateDocument hands to
// the store with each write. It can step backwards when the system clock is set.
std::int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Moves the document into the handle table and tells the document its own handle. On failure
// `*out` is not written.
STATUS IssueDocument(std::unique_ptr<client::Document> doc, HANDLE* out) {
  // Taken before the move, which leaves `doc` empty; the object itself stays at the same address.
  client::Document* raw = doc.get();
  HANDLE h = client::IssueHandle(client::HandleKind::kDocument, std::move(doc));
  if (h == 0) return kStatusNoFreeHandle;
  raw->set_handle(h);
  *out = h;
  return kStatusOk;
}

// The document of an item locator, and the item's index.
STATUS ItemOf(HANDLE doc, LOCATOR item, client::Document** document, std::size_t* index) {
  client::Document* d = client::LookupDocument(doc);
  if (d == nullptr) return kStatusInvalidHandle;
  // A locator holds the document handle as its block and the item index as its offset, so one from
  // another document is refused. With 3 items the offsets 0 to 2 pass and 3 fails; an empty
  // document accepts none.
  if (LocatorBlock(item) != doc || LocatorOffset(item) >= d->item_count())
    return kStatusInvalidItem;
  *document = d;
  *index = LocatorOffset(item);
  return kStatusOk;
}

}  // namespace

STATUS CreateDocument(HANDLE db, HANDLE* doc) {
  return GuardStatus(Op::CreateDocument, [&]() -> STATUS {
    client::Database* database = client::LookupDatabase(db);
    if (database == nullptr) return kStatusInvalidHandle;
    // Checked after the handle, so a call wrong in both ways reports the handle.
    if (doc == nullptr) return kStatusInvalidArgument;
    std::unique_ptr<client::Document> document = client::NewDocument(database);
    if (database->keeps_nothing()) document->set_keeps_nothing(true);
    return IssueDocument(std::move(document), doc);
  });
}

STATUS AppendItem(HANDLE doc, std::uint16_t flags, const char* name, std::uint16_t nameLength,
                  std::uint16_t type, const void* value, std::uint32_t valueLength) {
  return GuardStatus(Op::AppendItem, [&]() -> STATUS {
    client::Document* d = client::LookupDocument(doc);
    if (d == nullptr) return kStatusInvalidHandle;
    // AppendBodyItem relies on this bound: it copies the name into a stack buffer sized for
    // kMaxItemName and stores the length in one byte.
    if (name == nullptr || nameLength == 0 || nameLength > client::kMaxItemName)
      return kStatusInvalidItemName;
    if (valueLength > client::kMaxValue) return kStatusValueTooLarge;
    // A null value is accepted with length 0, which appends an item with an empty value.
    if (value == nullptr && valueLength > 0) return kStatusInvalidArgument;
    return d->Append(flags, std::string_view(name, nameLength), type,
                     {static_cast<const std::uint8_t*>(value), valueLength});
  });
}

namespace {

// The identifier of a new document handed to the store, once the store
// has written it (0 when it was not stored).
void ResolvePendingId(HANDLE doc, client::Document* d) {
  // A nonzero id is final here, so the store is asked only while the id is still unknown.
  if (d->id() != 0) return;
  client::Database* database = d->database();
  std::uint64_t ticket = database->TakePending(doc);
  if (ticket != 0) d->set_id(database->store().InsertedId(ticket));
}

}  // namespace

STATUS UpdateDocument(HANDLE doc, std::uint16_t flags) {
  return GuardStatus(Op::UpdateDocument, [&]() -> STATUS {
    STATUS s;
    client::Document* d = client::LookupDocument(doc);
    if (d == nullptr) return kStatusInvalidHandle;
    if (flags != 0) return kStatusInvalidArgument;
    client::Database* database = d->database();
    client::storage::Store& store = database->store();
    // Without this a second update would still see id 0 and insert another document instead of
    // replacing the first.
    ResolvePendingId(doc, d);  // stored before: this stores it again
    if (d->id() != 0) return store.Update(d->id(), d->bytes(), NowMillis());
    // The store may write it after this returns; its identifier is asked for
    // when it is needed. The document has one once it is written, even when
    // the commit that followed failed.
    std::uint64_t ticket = 0;
    s = store.InsertLater(d->bytes(), NowMillis(), &ticket);
    // Filed under the handle, where ResolvePendingId looks for it, and also when `s` is an error.
    if (ticket != 0) database->AddPending(doc, ticket);
    return s;
  });
}

STATUS GetDocumentId(HANDLE doc, std::uint32_t* id) {
  return GuardStatus(Op::GetDocumentId, [&]() -> STATUS {
    client::Document* d = client::LookupDocument(doc);
    if (d == nullptr) return kStatusInvalidHandle;
    if (id == nullptr) return kStatusInvalidArgument;
    // A document that was never stored keeps id 0, and the call still returns kStatusOk.
    ResolvePendingId(doc, d);
    *id = d->id();
    return kStatusOk;
  });
}

STATUS CloseDocument(HANDLE doc) {
  return GuardStatus(Op::CloseDocument, [&]() -> STATUS {
    // Must come before the release: the database is reached through the document, and a ticket
    // left behind would stay filed under a handle that no longer names it.
    if (client::Document* d = client::LookupDocument(doc)) d->database()->TakePending(doc);
    if (!client::ReleaseDocument(doc)) return kStatusInvalidHandle;
    return kStatusOk;
  });
}

STATUS OpenDocument(HANDLE db, std::uint32_t id, std::uint16_t reserved, HANDLE* doc) {
  return GuardStatus(Op::OpenDocument, [&]() -> STATUS {
    STATUS s;
    client::Database* database = client::LookupDatabase(db);
    if (database == nullptr) return kStatusInvalidHandle;
    if (doc == nullptr || reserved != 0) return kStatusInvalidArgument;
    // Id 0 marks a document that is not stored, so there is nothing to look up.
    if (id == 0) return kStatusDocumentNotFound;
    std::unique_ptr<client::Document> document = client::NewDocument(database);
    const client::storage::DocumentRow* row = database->current_row();
    if (row != nullptr && row->id == id) {
      // Borrowed until the scan moves on; the scan then makes it a copy.
      document->Borrow(row->body, row);
    } else {
      s = database->store().Read(id, &document->own_body(), nullptr, nullptr);
      if (s != kStatusOk) return s;
    }
    // Needed on both paths, borrowed or read, before the document gets a handle and its items can
    // be asked for.
    s = document->IndexBody();
    if (s != kStatusOk) return s;
    // With the id set, a later UpdateDocument replaces the stored document instead of inserting a
    // new one.
    document->set_id(id);
    const bool borrowed = row != nullptr && row->id == id;
    s = IssueDocument(std::move(document), doc);
    if (s != kStatusOk || !borrowed) return s;
    try {
      // Registers by handle, so it can only follow IssueDocument. Until it succeeds the scan does
      // not know that this document points into its row.
      database->AddBorrower(*doc);
    } catch (...) {
      // Not known to the scan, it would keep pointing at the row.
      client::ReleaseHandle(*doc, client::HandleKind::kDocument);
      *doc = 0;
      throw;
    }
    return s;
  });
}

STATUS FirstItem(HANDLE doc, std::uint16_t, std::uint16_t, std::uint16_t, LOCATOR* item,
                 std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t,
                 std::uint16_t) {
  return GuardStatus(Op::FirstItem, [&]() -> STATUS {
    client::Document* d = client::LookupDocument(doc);
    if (d == nullptr) return kStatusInvalidHandle;
    if (item == nullptr) return kStatusInvalidArgument;
    // An empty document gives locator 0 and kStatusNoMoreItems, the same ending NextItem gives
    // after the last item.
    if (d->item_count() == 0) {
      *item = 0;
      return kStatusNoMoreItems;
    }
    *item = MakeLocator(doc, 0);
    return kStatusOk;
  });
}

STATUS NextItem(HANDLE doc, LOCATOR previous, std::uint16_t, std::uint16_t, std::uint16_t,
                LOCATOR* item, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t,
                std::uint16_t, std::uint16_t) {
  return GuardStatus(Op::NextItem, [&]() -> STATUS {
    STATUS s;
    client::Document* d = nullptr;
    std::size_t index = 0;
    s = ItemOf(doc, previous, &d, &index);
    if (s != kStatusOk) return s;
    if (item == nullptr) return kStatusInvalidArgument;
    // With 3 items, a previous index of 1 gives the locator of index 2; from index 2, 3 >= 3 ends
    // the walk.
    if (index + 1 >= d->item_count()) {
      *item = 0;
      return kStatusNoMoreItems;
    }
    *item = MakeLocator(doc, static_cast<std::uint16_t>(index + 1));
    return kStatusOk;
  });
}

STATUS QueryItem(HANDLE doc, LOCATOR item, char* name, std::uint16_t nameSize,
                 std::uint16_t* nameLength, std::uint16_t* flags, std::uint16_t* type,
                 LOCATOR* value, std::uint32_t* valueLength) {
  return GuardStatus(Op::QueryItem, [&]() -> STATUS {
    STATUS s;
    client::Document* d = nullptr;
    std::size_t index = 0;
    s = ItemOf(doc, item, &d, &index);
    if (s != kStatusOk) return s;
    std::string_view item_name;
    // Flags, type, value and length go straight to the caller's pointers; only the name comes back
    // as a view, to be copied below.
    s = d->Query(index, &item_name, flags, type, value, valueLength);
    if (s != kStatusOk) return s;
    if (name != nullptr) {
      // The copy is cut to the caller's buffer and gets no terminating zero.
      std::size_t n = item_name.size() < nameSize ? item_name.size() : nameSize;
      std::memcpy(name, item_name.data(), n);
    }
    // The full length, even when the copy was cut: a 12-byte name with nameSize 8 copies 8 bytes
    // and reports 12, so the caller can tell.
    if (nameLength != nullptr) *nameLength = static_cast<std::uint16_t>(item_name.size());
    return kStatusOk;
  });
}
