// Document bodies: appending an item and reading them back bounds-checked.
#include "client/document_body.h"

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
  std::size_t at = body.size();
  body.resize(at + kItemHeadSize + name.size() + value.size());
  std::uint8_t* p = body.data() + at;
  PutU16(p, flags);
  p[2] = static_cast<std::uint8_t>(name.size());
  if (!name.empty()) std::copy(name.begin(), name.end(), p + 3);
  p += 3 + name.size();
  PutU16(p, static_cast<std::uint16_t>(value.size()));
  PutU16(p + 2, type);
  if (!value.empty()) std::copy(value.begin(), value.end(), p + 4);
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
