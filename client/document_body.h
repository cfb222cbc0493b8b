// Document bodies, written: AppendBodyItem adds one item in the stored
// layout of client/body_layout.h, which also has the reader (BodyReader).
// Inline: an import calls it for every field.
// Tested by tests/client/document_body_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "client/api.h"
#include "client/body_layout.h"

namespace client {

namespace document_body_internal {

inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace document_body_internal

// Appends one item to `body`. REQUIRES: 1 <= name.size() <= kMaxItemName,
// value.size() <= kMaxValue (AppendItem checks both). When an allocation
// fails, `body` may keep a part of the item: the caller cuts it back.
//
// The head, the name and the words before the value are put together here
// and go in with one insert, the value with a second. No reserve of the
// exact new size: that would move the whole body on every append,
// quadratic in the number of items; insert grows it geometrically.
inline void AppendBodyItem(std::vector<std::uint8_t>& body, std::uint16_t flags,
                           std::string_view name, std::uint16_t type,
                           std::span<const std::uint8_t> value) {
  using document_body_internal::PutU16;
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
