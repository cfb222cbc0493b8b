// Text-list values (type TEXT_LIST), as CreateTextList and AddTextListEntry
// build them and AppendItem receives them (without the type word):
//   offset 0   u16 entry count n
//   then n entries, each: u16 length L, then L bytes
// 16-bit words least significant byte first. An empty list is the 2 bytes
// 00 00. The whole value is at most 65533 bytes, so that it fits an item
// with its type word; the list block holds 65536 bytes and never moves.
// Tested by tests/client/text_list_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace client {

inline constexpr std::size_t kTextListBlockSize = 65536;

// Walks the entries of a text-list value, never reading past its end.
class TextListReader {
 public:
  explicit TextListReader(std::span<const std::uint8_t> value);
  // The next entry; false after the last one or at a damaged entry.
  bool Next(std::string_view* entry);
  std::size_t count() const { return count_; }

 private:
  std::span<const std::uint8_t> value_;
  std::size_t count_ = 0, done_ = 0, pos_ = 2;
};

}  // namespace client
