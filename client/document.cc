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
      blocks_[i]->SetView(body_.data() + segments_[i].start,
                          segments_[i].end - segments_[i].start);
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
void Document::AddItem(std::size_t name_offset, std::size_t name_length, std::size_t typed_offset,
                       std::size_t typed_length, std::uint16_t flags, std::uint16_t type) {
  std::size_t end = typed_offset + typed_length;
  if (segments_.empty() || end - segments_.back().start > kMaxBlockSize) {
    segments_.push_back(Segment{typed_offset, end, 0});
    if (blocks_.size() < segments_.size()) blocks_.push_back(std::make_unique<Block>());
  }
  segments_.back().end = end;
  ItemRef& ref = items_.emplace_back();
  ref.name_offset = static_cast<std::uint32_t>(name_offset);
  ref.typed_offset = static_cast<std::uint32_t>(typed_offset);
  ref.flags = flags;
  ref.type = type;
  ref.typed_length = static_cast<std::uint16_t>(typed_length);
  ref.segment = static_cast<std::uint16_t>(segments_.size() - 1);
  ref.name_length = static_cast<std::uint8_t>(name_length);
}

STATUS Document::Append(std::uint16_t flags, std::string_view name, std::uint16_t type,
                        std::span<const std::uint8_t> value) {
  if (items_.size() >= 65535) return kStatusTooManyItems;
  Materialize();
  ReleaseBlocks();  // the body may move
  std::size_t at = body_.size();
  AppendBodyItem(body_, flags, name, type, value);
  data_ = body_.data();
  size_ = body_.size();
  AddItem(at + 3, name.size(), at + 5 + name.size(), value.size() + 2, flags, type);
  return kStatusOk;
}

// The same checks as BodyReader, in one tight loop: this runs for every
// document an export reads. A body of at most 64 KiB is one segment, so the
// loop then only fills the item entries and the segment is set once at the
// end; a larger body goes through AddItem, which cuts it into segments.
STATUS Document::IndexBody() {
  ReleaseBlocks();
  items_.clear();
  segments_.clear();
  if (borrowed_from_ == nullptr) {
    data_ = body_.data();
    size_ = body_.size();
  }
  const std::uint8_t* p = data_;
  const std::size_t n = size_;
  const bool one_segment = n <= kMaxBlockSize;
  std::size_t pos = 0;
  while (pos < n) {
    std::size_t left = n - pos;
    if (left < kItemHeadSize || items_.size() >= 65535) return kStatusDocumentCorrupt;
    std::size_t name_length = p[pos + 2];
    if (name_length == 0 || left < kItemHeadSize + name_length) return kStatusDocumentCorrupt;
    std::size_t tail = pos + 3 + name_length;
    std::size_t value_length = static_cast<std::size_t>(p[tail] | (p[tail + 1] << 8));
    if (value_length > kMaxValue || left - kItemHeadSize - name_length < value_length)
      return kStatusDocumentCorrupt;
    auto flags = static_cast<std::uint16_t>(p[pos] | (p[pos + 1] << 8));
    auto type = static_cast<std::uint16_t>(p[tail + 2] | (p[tail + 3] << 8));
    if (one_segment) {
      ItemRef& ref = items_.emplace_back();
      ref.name_offset = static_cast<std::uint32_t>(pos + 3);
      ref.typed_offset = static_cast<std::uint32_t>(tail + 2);
      ref.flags = flags;
      ref.type = type;
      ref.typed_length = static_cast<std::uint16_t>(value_length + 2);
      ref.segment = 0;
      ref.name_length = static_cast<std::uint8_t>(name_length);
    } else {
      AddItem(pos + 3, name_length, tail + 2, value_length + 2, flags, type);
    }
    pos = tail + 4 + value_length;
  }
  if (one_segment && !items_.empty()) {
    segments_.push_back(Segment{items_.front().typed_offset, n, 0});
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
