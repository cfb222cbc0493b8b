// The document object: item index, segments and their view blocks.
#include "client/document.h"

#include "client/blocks.h"

namespace client {

Document::~Document() { ReleaseBlocks(); }

Document* LookupDocument(HANDLE handle) {
  return Lookup<Document>(handle, HandleKind::kDocument);
}

void Document::ReleaseBlocks() {
  for (Segment& s : segments_)
    if (s.block != 0) ReleaseViewBlock(s.block);
  segments_.clear();
  item_segment_.clear();
}

STATUS Document::Append(std::uint16_t flags, std::string_view name, std::uint16_t type,
                        std::span<const std::uint8_t> value) {
  if (items_.size() >= 65535) return kStatusTooManyItems;
  // The body may move and the segments cover the old items only.
  if (!segments_.empty()) ReleaseBlocks();
  std::size_t at = body_.size();
  AppendBodyItem(body_, flags, name, type, value);
  items_.push_back({static_cast<std::uint32_t>(at + 3),
                    static_cast<std::uint32_t>(at + 5 + name.size()), flags, type,
                    static_cast<std::uint16_t>(value.size() + 2),
                    static_cast<std::uint8_t>(name.size())});
  return kStatusOk;
}

STATUS Document::IndexBody() {
  ReleaseBlocks();
  items_.clear();
  BodyReader reader(body_);
  ItemView item;
  while (reader.Next(&item)) {
    if (items_.size() >= 65535) return kStatusDocumentCorrupt;
    items_.push_back({static_cast<std::uint32_t>(item.offset + 3),
                      static_cast<std::uint32_t>(item.typed_value.data() - body_.data()),
                      item.flags, item.type, static_cast<std::uint16_t>(item.typed_value.size()),
                      static_cast<std::uint8_t>(item.name.size())});
  }
  return reader.status();
}

// Cuts the body into segments of at most kMaxBlockSize bytes so that every
// typed value lies wholly inside one, at an offset below 65536.
void Document::BuildSegments() {
  segments_.clear();
  item_segment_.clear();
  item_segment_.reserve(items_.size());
  Segment current;
  bool open = false;
  for (const ItemRef& it : items_) {
    std::size_t a = it.typed_offset, b = a + it.typed_length;
    if (!open || b - current.start > kMaxBlockSize) {
      if (open) segments_.push_back(current);
      current = Segment{a, b, 0};
      open = true;
    }
    current.end = b;
    item_segment_.push_back(static_cast<std::uint16_t>(segments_.size()));
  }
  if (open) segments_.push_back(current);
}

STATUS Document::Query(std::size_t index, std::string_view* name, std::uint16_t* flags,
                       std::uint16_t* type, LOCATOR* value, std::uint32_t* value_length) {
  const ItemRef& it = items_[index];
  if (name != nullptr)
    *name = std::string_view(reinterpret_cast<const char*>(body_.data() + it.name_offset),
                             it.name_length);
  if (flags != nullptr) *flags = it.flags;
  if (type != nullptr) *type = it.type;
  if (value_length != nullptr) *value_length = it.typed_length;
  if (value != nullptr) {
    if (segments_.empty()) BuildSegments();
    Segment& seg = segments_[item_segment_[index]];
    if (seg.block == 0) {
      STATUS s = NewViewBlock(body_.data() + seg.start, seg.end - seg.start, &seg.block);
      if (s != kStatusOk) return s;
    }
    *value = MakeLocator(seg.block, static_cast<std::uint16_t>(it.typed_offset - seg.start));
  }
  return kStatusOk;
}

}  // namespace client
