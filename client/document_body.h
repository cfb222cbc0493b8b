// Document bodies: the blob that holds a document's items, in order, as it
// is stored in the database. Each item is
//   offset 0      u16 flags
//   offset 2      u8  name length n (1 to 255)
//   offset 3      n   name bytes (any bytes)
//   offset 3+n    u16 value length L (bytes after the type word, 0 to 65533)
//   offset 5+n    u16 type code
//   offset 7+n    L   value bytes
// 16-bit words are least significant byte first; items follow each other
// with no gap and no count. The type word directly precedes the value, so
// that the value as QueryItem presents it (type word first, counted in its
// length) is one run of L + 2 bytes.
// Tested by tests/client/document_body_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "client/api.h"

namespace client {

inline constexpr std::size_t kMaxItemName = 255;
// A value with its type word fits a 16-bit length: 65535 bytes.
inline constexpr std::size_t kMaxTypedValue = 65535;
inline constexpr std::size_t kMaxValue = kMaxTypedValue - 2;
inline constexpr std::size_t kItemHeadSize = 7;  // flags, name length, value length, type

// One item of a body, as views into the body's bytes.
struct ItemView {
  std::uint16_t flags = 0;
  std::string_view name;
  std::uint16_t type = 0;
  std::span<const std::uint8_t> value;        // without the type word
  std::span<const std::uint8_t> typed_value;  // the type word and the value
  std::size_t offset = 0;                     // of the item in the body
};

// Appends one item to `body`. REQUIRES: 1 <= name.size() <= kMaxItemName,
// value.size() <= kMaxValue (AppendItem checks both).
void AppendBodyItem(std::vector<std::uint8_t>& body, std::uint16_t flags, std::string_view name,
                    std::uint16_t type, std::span<const std::uint8_t> value);

// Walks a body item by item, never reading past its end.
class BodyReader {
 public:
  explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}

  // The next item in *item; false at the end or at a damaged item, which
  // status() then tells apart (kStatusOk at the end, kStatusDocumentCorrupt).
  bool Next(ItemView* item);
  STATUS status() const { return status_; }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t pos_ = 0;
  STATUS status_ = kStatusOk;
};

// Checks a whole body: kStatusOk, or kStatusDocumentCorrupt.
STATUS ValidateBody(std::span<const std::uint8_t> body);

}  // namespace client
