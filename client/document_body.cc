// Document bodies: appending an item, growing the body geometrically.
#include "client/document_body.h"

namespace client {
namespace {

void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

void AppendBodyItem(std::vector<std::uint8_t>& body, std::uint16_t flags, std::string_view name,
                    std::uint16_t type, std::span<const std::uint8_t> value) {
  std::uint8_t head[kItemNameOffset];
  PutU16(head, flags);
  head[2] = static_cast<std::uint8_t>(name.size());
  std::uint8_t tail[4];
  PutU16(tail, static_cast<std::uint16_t>(value.size()));
  PutU16(tail + 2, type);
  // No reserve of the exact new size: that would move the whole body on
  // every append, quadratic in the number of items; insert grows it
  // geometrically.
  body.insert(body.end(), head, head + sizeof head);
  body.insert(body.end(), name.begin(), name.end());
  body.insert(body.end(), tail, tail + sizeof tail);
  body.insert(body.end(), value.begin(), value.end());
}

}  // namespace client
