// Wording of the selection warnings.
#include "core/search_warnings.h"

#include "client/api.h"

namespace rex {
namespace {

constexpr std::size_t kLongestItemName = 255;

const char* KindName(std::uint16_t kind) {
  switch (kind) {
    case kValueKindText: return "text";
    case kValueKindNumber: return "number";
    case kValueKindTime: return "time";
    // A code outside the three kinds still gets a word, so the sentence stays complete.
    default: return "value";
  }
}

}  // namespace

std::string NoSuchItemWarning(std::string_view name) {
  // substr stops at the end of a shorter name, so only longer ones are cut. A name of 255 bytes
  // appears whole, one of 256 as its first 255 bytes and the dots.
  std::string shown(name.substr(0, kLongestItemName));
  if (name.size() > kLongestItemName) shown += "...";
  return "No document visited has an item called \"" + shown + "\".";
}

std::string KindsNeverMeetWarning(std::string_view op, std::uint32_t offset, std::uint16_t left,
                                  std::uint16_t right) {
  // Adding 1 turns the offset into a position counted from 1: offset 0 is reported as character 1.
  return "The comparison \"" + std::string(op) + "\" at character " + std::to_string(offset + 1) +
         " of the formula met a " + KindName(left) + " and a " + KindName(right) +
         " in every document visited; values of different kinds are never equal, less or "
         "greater.";
}

}  // namespace rex
