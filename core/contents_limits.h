// The longest contents that a field of the interchange file may hold, by
// item type code, in bytes as read (a CR LF pair counting one). Longer
// contents are cut to the limit with a warning. The exporter's text limits
// (TextLimit in core/item_writer.h) are these, but for a short rich text.
#pragma once

#include <cstdint>

#include "client/api.h"

namespace rex {

// 0 (a keyword that is none of the eight) gives 1000: such a field is read
// and skipped.
inline constexpr std::uint16_t ContentsLimit(std::uint16_t type) {
  switch (type) {
    case kTypeRichText: return 32000;
    case kTypeNumber: return 50;
    case kTypeNumberList: return 2000;
    case kTypeTime: return 50;
    case kTypeTimeList: return 2000;
    case kTypeText: return 6000;
    case kTypeTextList: return 6000;
    case kTypeUserId: return 100;
    default: return 1000;
  }
}

// The longest contents of any type: the size of a buffer that takes the
// contents of every field.
inline constexpr std::uint16_t kLongestContents = ContentsLimit(kTypeRichText);
static_assert(kLongestContents >= ContentsLimit(kTypeText) &&
              kLongestContents >= ContentsLimit(kTypeNumberList) &&
              kLongestContents >= ContentsLimit(0));

}  // namespace rex
