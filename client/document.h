// The document object behind a document handle: the body in the stored
// form (document_body.h), an index of its items, and the value blocks that
// QueryItem's value locators point into.
//
// Values are reached through view blocks over the body: the body is cut
// into segments of at most 64 KiB, each starting at an item's type word so
// that every value lies whole in one segment at an offset below 65536. A
// segment gets a block handle when a value in it is first queried. An
// AppendItem may move the body, so it releases those handles; locators
// given out before then become invalid handles.
// Item locators: the document handle in the low word, the item's index in
// the high word.
//
// A document opened on the row a scan is visiting borrows the row's bytes
// instead of copying them; before the scan moves on (or when an item is
// appended) it takes a copy of its own, and its value blocks follow the
// bytes, so locators stay valid.
//
// Closed documents are kept in a small pool and reused, buffers included,
// so that a run of one document after another allocates little.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/api.h"
#include "client/blocks.h"
#include "client/document_body.h"
#include "client/handles.h"

namespace client {

class Database;

class Document : public HandleObject {
 public:
  Document() = default;
  ~Document() override;

  // Makes the document an empty one of `db`, keeping buffer capacity.
  void Reset(Database* db);

  Database* database() const { return db_; }
  // For a document that is already empty (Reset), as the pool keeps them.
  void set_database(Database* db) { db_ = db; }
  HANDLE handle() const { return self_; }
  void set_handle(HANDLE self) { self_ = self; }
  std::uint32_t id() const { return id_; }  // 0 until first stored
  void set_id(std::uint32_t id) { id_ = id; }

  // The body's bytes, borrowed or owned.
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // The owned body buffer, for filling from storage; then IndexBody().
  std::vector<std::uint8_t>& own_body() {
    borrowed_from_ = nullptr;
    return body_;
  }
  // Uses `bytes` (owned by `owner`, e.g. a scan's current row) without a
  // copy until Materialize(); then IndexBody().
  void Borrow(std::span<const std::uint8_t> bytes, const void* owner);
  // The owner of borrowed bytes, or nullptr when the body is the document's.
  const void* borrowed_from() const { return borrowed_from_; }
  // Copies borrowed bytes into the document's own buffer.
  void Materialize();
  std::size_t item_count() const { return items_.size(); }

  // A document of a database that keeps nothing: Append only counts items.
  void set_keeps_nothing(bool on) { keeps_nothing_ = on; }

  // Appends an item (arguments already checked).
  STATUS Append(std::uint16_t flags, std::string_view name, std::uint16_t type,
                std::span<const std::uint8_t> value);

  // Rebuilds the item index after body() was filled from storage.
  STATUS IndexBody();

  // The item at `index`: name, flags, type, and its value locator and length
  // (type word included). Any output may be null. REQUIRES: index <
  // item_count().
  // Inline: an export calls it for every item; only the first value query
  // of a segment leaves it, to issue the segment's block.
  STATUS Query(std::size_t index, std::string_view* name, std::uint16_t* flags, std::uint16_t* type,
               LOCATOR* value, std::uint32_t* value_length) {
    const ItemEntry& it = items_[index];
    if (name != nullptr)
      *name =
          std::string_view(reinterpret_cast<const char*>(data_ + it.name_offset), it.name_length);
    if (flags != nullptr) *flags = it.flags;
    if (type != nullptr) *type = it.type;
    if (value_length != nullptr) *value_length = it.typed_length;
    if (value != nullptr) {
      const Segment& seg = segments_[it.segment];
      if (seg.block == 0) {
        STATUS s = IssueSegmentBlock(it.segment);
        if (s != kStatusOk) return s;
      }
      *value = MakeLocator(seg.block, static_cast<std::uint16_t>(it.typed_offset - seg.start));
    }
    return kStatusOk;
  }

 private:
  // Where one item lies in the body (its index entry, not its bytes).
  struct ItemEntry {
    std::uint32_t name_offset;
    std::uint32_t typed_offset;  // of the type word
    std::uint16_t flags;
    std::uint16_t type;
    std::uint16_t typed_length;  // value length + 2
    std::uint16_t segment;
    std::uint8_t name_length;
  };
  struct Segment {
    std::size_t start = 0, end = 0;
    HANDLE block = 0;  // 0 until a value in it is queried
  };
  void AddItem(std::size_t name_offset, std::size_t name_length, std::size_t typed_offset,
               std::size_t typed_length, std::uint16_t flags, std::uint16_t type);
  void ReleaseBlocks();
  // Issues the view block of segment `index`.
  STATUS IssueSegmentBlock(std::size_t index);

  Database* db_ = nullptr;
  HANDLE self_ = 0;
  std::uint32_t id_ = 0;
  std::vector<std::uint8_t> body_;
  const std::uint8_t* data_ = nullptr;  // body_.data() or borrowed bytes
  std::size_t size_ = 0;
  const void* borrowed_from_ = nullptr;
  std::vector<ItemEntry> items_;
  std::vector<Segment> segments_;
  // One block object per segment, kept across reuse; never moved while a
  // handle names it.
  std::vector<std::unique_ptr<Block>> blocks_;
  bool keeps_nothing_ = false;
  std::size_t items_counted_ = 0;  // the items appended while keeps_nothing_
};

// The document of a live document handle, or nullptr. Inline: every item
// operation starts with one.
inline Document* LookupDocument(HANDLE handle) {
  return Lookup<Document>(handle, HandleKind::kDocument);
}

// A document for `db`, from the pool when one is there.
std::unique_ptr<Document> NewDocument(Database* db);
// Releases a document handle; the document goes back to the pool.
bool ReleaseDocument(HANDLE handle);

}  // namespace client
