// Document bodies: appending an item, growing the body geometrically, and
// the check of a whole body.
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
  // One resize for the whole item, then the parts written in place. resize
  // grows the capacity geometrically (never to the exact new size, which
  // would move the whole body on every append), so appending n items stays
  // linear; the bytes it zeroes are written over at once.
  const std::size_t at = body.size();
  body.resize(at + kItemHeadSize + name.size() + value.size());
  std::uint8_t* p = body.data() + at;
  PutU16(p, flags);
  p[2] = static_cast<std::uint8_t>(name.size());
  std::memcpy(p + kItemNameOffset, name.data(), name.size());
  p += kItemNameOffset + name.size();
  PutU16(p, static_cast<std::uint16_t>(value.size()));
  PutU16(p + 2, type);
  if (!value.empty()) std::memcpy(p + 4, value.data(), value.size());
}

STATUS ValidateBody(std::span<const std::uint8_t> body) {
  BodyReader reader(body);
  ItemView item;
  while (reader.Next(&item)) {
  }
  return reader.status();
}

}  // namespace client
