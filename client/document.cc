// The document object: item index, segments and their view blocks, and the
// pool of closed documents.
#include "client/document.h"

namespace client {
namespace {

constexpr std::size_t kPoolSize = 8;
// A document whose buffers grew past this gives them back when closed.
constexpr std::size_t kKeepBytes = 256 * 1024;

std::vector<std::unique_ptr<HandleObject>> pool;

}  // namespace

Document::~Document() { ReleaseBlocks(); }

void Document::Reset(Database* db) {
  ReleaseBlocks();
  db_ = db;
  self_ = 0;
  id_ = 0;
  if (body_.capacity() > kKeepBytes) {
    body_ = {};
    items_ = {};
  }
  body_.clear();
  items_.clear();
  segments_.clear();
  data_ = nullptr;
  size_ = 0;
  borrowed_from_ = nullptr;
  keeps_nothing_ = false;
  items_counted_ = 0;
}

void Document::Borrow(std::span<const std::uint8_t> bytes, const void* owner) {
  data_ = bytes.data();
  size_ = bytes.size();
  borrowed_from_ = owner;
}

void Document::Materialize() {
  if (borrowed_from_ == nullptr) return;
  body_.assign(data_, data_ + size_);
  borrowed_from_ = nullptr;
  data_ = body_.data();
  // Issued value blocks keep their handles and follow the bytes.
  for (std::size_t i = 0; i < segments_.size(); ++i)
    if (segments_[i].block != 0)
      blocks_[i]->SetView(body_.data() + segments_[i].start, segments_[i].end - segments_[i].start);
}

std::unique_ptr<Document> NewDocument(Database* db) {
  std::unique_ptr<Document> doc;
  if (!pool.empty()) {
    // Reset when it was closed: it only needs its database.
    doc.reset(static_cast<Document*>(pool.back().release()));
    pool.pop_back();
    doc->set_database(db);
  } else {
    doc = std::make_unique<Document>();
    doc->Reset(db);
  }
  return doc;
}

bool ReleaseDocument(HANDLE handle) {
  std::unique_ptr<HandleObject> object = TakeHandle(handle, HandleKind::kDocument);
  if (object == nullptr) return false;
  static_cast<Document*>(object.get())->Reset(nullptr);
  if (pool.size() < kPoolSize) pool.push_back(std::move(object));
  return true;
}

void Document::ReleaseBlocks() {
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (segments_[i].block != 0) {
      ReleaseViewBlock(segments_[i].block, blocks_[i].get());
      segments_[i].block = 0;
    }
  }
}

// Indexes one more item and puts it in the last segment, or a new one when
// its value would end more than 64 KiB after that segment's start. The
// entry is written in place, field by field: building it on the stack and
// copying it stalls on store forwarding, which showed in the read benchmark.
// Every step that may throw comes before the last segment's end is moved,
// so a caller undoes a failed call by cutting the segment list back.
// Inlined: Append runs it once per item, on the import's hot path.
[[gnu::always_inline]] inline void Document::AddItem(std::size_t name_offset,
                                                     std::size_t name_length,
                                                     std::size_t typed_offset,
                                                     std::size_t typed_length, std::uint16_t flags,
                                                     std::uint16_t type) {
  const std::size_t end = typed_offset + typed_length;
  if (segments_.empty() || end - segments_.back().start > kMaxBlockSize) {
    if (blocks_.size() <= segments_.size()) blocks_.push_back(std::make_unique<Block>());
    segments_.push_back(Segment{typed_offset, end, 0});
  }
  ItemEntry& entry = items_.emplace_back();
  entry.name_offset = static_cast<std::uint32_t>(name_offset);
  entry.typed_offset = static_cast<std::uint32_t>(typed_offset);
  entry.flags = flags;
  entry.type = type;
  entry.typed_length = static_cast<std::uint16_t>(typed_length);
  entry.segment = static_cast<std::uint16_t>(segments_.size() - 1);
  entry.name_length = static_cast<std::uint8_t>(name_length);
  segments_.back().end = end;
}

// The body grows, then AddItem indexes the item. A failed allocation is
// undone by cutting the body and the segment list back.
STATUS Document::Append(std::uint16_t flags, std::string_view name, std::uint16_t type,
                        std::span<const std::uint8_t> value) {
  if (keeps_nothing_) [[unlikely]] {
    // Refused as a document that keeps the items would refuse it.
    if (items_counted_ >= 65535) return kStatusTooManyItems;
    ++items_counted_;
    return kStatusOk;
  }
  if (items_.size() >= 65535) return kStatusTooManyItems;
  if (borrowed_from_ != nullptr) Materialize();
  ReleaseBlocks();  // the body may move
  const std::size_t at = body_.size();
  const std::size_t segment_count = segments_.size();
  try {
    AppendBodyItem(body_, flags, name, type, value);
    AddItem(at + kItemNameOffset, name.size(), at + kItemTypeOffset + name.size(), value.size() + 2,
            flags, type);
  } catch (...) {
    // An allocation that failed leaves the document as it was: no part of
    // the item stays in the body or the index (the caller is told the item
    // was not added).
    body_.resize(at);
    data_ = body_.data();
    size_ = body_.size();
    segments_.resize(segment_count);
    throw;
  }
  data_ = body_.data();
  size_ = body_.size();
  return kStatusOk;
}

// Indexes the body with BodyReader. A body of at most 64 KiB is one
// segment, so the loop then only fills the item entries and the segment is
// set once at the end; a larger body goes through AddItem, which cuts it
// into segments.
STATUS Document::IndexBody() {
  ReleaseBlocks();
  items_.clear();
  segments_.clear();
  if (borrowed_from_ == nullptr) {
    data_ = body_.data();
    size_ = body_.size();
  }
  const bool one_segment = size_ <= kMaxBlockSize;
  BodyReader reader(bytes());
  ItemView item;
  while (reader.Next(&item)) {
    if (items_.size() >= 65535) return kStatusDocumentCorrupt;
    const std::size_t name_offset = item.offset + kItemNameOffset;
    const std::size_t typed_offset = item.offset + kItemTypeOffset + item.name.size();
    if (one_segment) [[likely]] {
      ItemEntry& ref = items_.emplace_back();
      ref.name_offset = static_cast<std::uint32_t>(name_offset);
      ref.typed_offset = static_cast<std::uint32_t>(typed_offset);
      ref.flags = item.flags;
      ref.type = item.type;
      ref.typed_length = static_cast<std::uint16_t>(item.typed_value.size());
      ref.segment = 0;
      ref.name_length = static_cast<std::uint8_t>(item.name.size());
    } else {
      AddItem(name_offset, item.name.size(), typed_offset, item.typed_value.size(), item.flags,
              item.type);
    }
  }
  if (reader.status() != kStatusOk) return reader.status();
  if (one_segment && !items_.empty()) {
    segments_.push_back(Segment{items_.front().typed_offset, size_, 0});
    if (blocks_.empty()) blocks_.push_back(std::make_unique<Block>());
  }
  return kStatusOk;
}

STATUS Document::IssueSegmentBlock(std::size_t index) {
  Segment& seg = segments_[index];
  // The view is read-only in use; the cast serves the block's one type.
  return NewViewBlock(blocks_[index].get(), const_cast<std::uint8_t*>(data_) + seg.start,
                      seg.end - seg.start, &seg.block);
}

}  // namespace client
