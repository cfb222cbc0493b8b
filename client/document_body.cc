// Document bodies: appending an item, growing the body geometrically.
#include "client/document_body.h"

#include <cstring>

namespace client {
namespace {

void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

void AppendBodyItem(std::vector<std::uint8_t>& body, std::uint16_t flags, std::string_view name,
                    std::uint16_t type, std::span<const std::uint8_t> value) {
  // The head, the name and the words before the value are put together
  // here and go in with one insert, the value with a second. No reserve of
  // the exact new size: that would move the whole body on every append,
  // quadratic in the number of items; insert grows it geometrically.
  std::uint8_t head[kItemHeadSize + kMaxItemName];
  PutU16(head, flags);
  head[2] = static_cast<std::uint8_t>(name.size());
  std::memcpy(head + kItemNameOffset, name.data(), name.size());
  std::uint8_t* tail = head + kItemNameOffset + name.size();
  PutU16(tail, static_cast<std::uint16_t>(value.size()));
  PutU16(tail + 2, type);
  body.insert(body.end(), head, tail + 4);
  body.insert(body.end(), value.begin(), value.end());
}

}  // namespace client
