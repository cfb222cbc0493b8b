// Values as text: what ItemToText writes for each item type, in the form the
// importer reads back to the same value.
//   NUMBER       shortest decimal that converts back to the same double
//                (1.5, 0.1, 1e+21, 5e-324); -0 as 0; +inf as 1e999, -inf as
//                -1e999; NaN, which no text reads back to, as the empty text
//   TIME         canonical ISO 8601 text (time_value.h); "no time" as empty
//   *_LIST       the entries with the list separator between them
//   TEXT         the bytes, each NUL as LF
//   TEXT_LIST    the entries, each NUL as LF
//   RICH_TEXT    the text of its 0x85 text records, each NUL as LF; records
//                are walked bounds-checked and rendering stops at the first
//                one that does not fit
//   USER_ID      the bytes before its last 8 bytes
// Any other type, or a value too short for its type, renders as empty text.
// Tested by tests/client/render_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace client {

// Longest text of one number.
inline constexpr std::size_t kMaxNumberText = 32;

// The text of one double; returns its length (at most kMaxNumberText; out
// holds kMaxNumberText + 1 bytes, NUL included).
std::size_t FormatNumber(double value, char* out);

// Renders `value` (the bytes after the type word) of `type` into `buffer`:
// at most size - 1 bytes and a NUL. Returns the text length. Nothing is
// written when size is 0.
std::size_t RenderValue(std::uint16_t type, std::span<const std::uint8_t> value, char* buffer,
                        std::size_t size, char list_separator);

}  // namespace client
