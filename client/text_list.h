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

#include "client/body_layout.h"

namespace client {

inline constexpr std::size_t kTextListBlockSize = 65536;

// TextListReader, which walks the entries of such a value, is in
// client/body_layout.h with the other value readers.

}  // namespace client
