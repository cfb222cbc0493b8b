// Document bodies: appending an item and reading them back bounds-checked.
#include "client/document_body.h"

#include <algorithm>

namespace client {
namespace {

void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t GetU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

void AppendBodyItem(std::vector<std::uint8_t>& body, std::uint16_t flags, std::string_view name,
                    std::uint16_t type, std::span<const std::uint8_t> value) {
  std::uint8_t head[3];
  PutU16(head, flags);
  head[2] = static_cast<std::uint8_t>(name.size());
  std::uint8_t tail[4];
  PutU16(tail, static_cast<std::uint16_t>(value.size()));
  PutU16(tail + 2, type);
  // Grown geometrically: reserving exactly the new size would move the
  // whole body on every append, quadratic in the number of items.
  std::size_t need = body.size() + kItemHeadSize + name.size() + value.size();
  if (need > body.capacity()) body.reserve(std::max(need, 2 * body.capacity()));
  body.insert(body.end(), head, head + 3);
  body.insert(body.end(), name.begin(), name.end());
  body.insert(body.end(), tail, tail + 4);
  body.insert(body.end(), value.begin(), value.end());
}

bool BodyReader::Next(ItemView* item) {
  if (status_ != kStatusOk || pos_ == body_.size()) return false;
  std::size_t left = body_.size() - pos_;
  const std::uint8_t* p = body_.data() + pos_;
  if (left < kItemHeadSize) {
    status_ = kStatusDocumentCorrupt;
    return false;
  }
  std::size_t name_length = p[2];
  if (name_length == 0 || left < kItemHeadSize + name_length) {
    status_ = kStatusDocumentCorrupt;
    return false;
  }
  const std::uint8_t* tail = p + 3 + name_length;
  std::size_t value_length = GetU16(tail);
  if (value_length > kMaxValue || left - kItemHeadSize - name_length < value_length) {
    status_ = kStatusDocumentCorrupt;
    return false;
  }
  item->flags = GetU16(p);
  item->name = std::string_view(reinterpret_cast<const char*>(p + 3), name_length);
  item->type = GetU16(tail + 2);
  item->typed_value = std::span<const std::uint8_t>(tail + 2, value_length + 2);
  item->value = std::span<const std::uint8_t>(tail + 4, value_length);
  item->offset = pos_;
  pos_ += kItemHeadSize + name_length + value_length;
  return true;
}

STATUS ValidateBody(std::span<const std::uint8_t> body) {
  BodyReader reader(body);
  ItemView item;
  while (reader.Next(&item)) {
  }
  return reader.status();
}

}  // namespace client
