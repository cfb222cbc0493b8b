// The texts of the warnings that say why a selection picked nothing: an
// item name that no document visited holds (any list of item names a tool
// is given can use it), and a comparison that met values of two different
// kinds in every document visited. Exports NoSuchItemWarning() and
// KindsNeverMeetWarning(). Tested by tests/dumprex/search_warnings_test.cc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rex {

// 'No document visited has an item called "NAME".' A name longer than an
// item name can be (255 bytes) is cut there and ends in "...".
std::string NoSuchItemWarning(std::string_view name);

// 'The comparison "OP" at character N of the formula met a KIND and a KIND
// in every document visited; values of different kinds are never equal,
// less or greater.' `offset` counts from 0; the kinds are the
// kValueKind... codes of client/api.h.
std::string KindsNeverMeetWarning(std::string_view op, std::uint32_t offset, std::uint16_t left,
                                  std::uint16_t right);

}  // namespace rex
