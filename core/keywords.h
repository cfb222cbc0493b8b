// The type keyword table: keywords of the interchange file and the item type
// codes they stand for.
//   TEXT 0x0500, TEXT_LIST 0x0501, NUMBER 0x0300, NUMBER_LIST 0x0301,
//   TIME 0x0400, TIME_LIST 0x0401, RICH_TEXT 0x0001, USER_ID 0x0700.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rex {

// The type code of `keyword`, compared as a whole with ASCII letter case
// ignored (every other byte must match exactly); 0 when it is none of them.
std::uint16_t KeywordToType(const char* keyword);
// The same for a keyword of keyword.size() bytes, read where it lies.
std::uint16_t KeywordToType(std::string_view keyword);

// The type code of a keyword spelled in capitals that starts `text` and is
// followed there by the byte `end`, with the keyword's length in *length;
// 0 (and *length untouched) when `text` starts with no such keyword. For a
// reader that matches the common spelling where it lies, ahead of
// KeywordToType. REQUIRES: `end` is no capital letter and no underscore.
std::uint16_t CapitalKeywordAt(std::string_view text, char end, std::size_t* length);

// The keyword of `type` (upper case, with its NUL, never freed) and its
// length in *length, or nullptr for a code outside the table.
const char* KeywordOfType(std::uint16_t type, std::size_t* length);

}  // namespace rex
