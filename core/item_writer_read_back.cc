// FieldReadsBack: whether the importer reads a field line back to the same
// name, type and value. The interchange format has no escapes, so the writer
// only warns about the fields that it cannot carry.
#include <cstring>

#include "client/api.h"
#include "core/item_writer_internal.h"

namespace rex::item_writer_internal {
namespace {

bool Holds(const char* text, std::size_t length, std::uint8_t byte) {
  return length > 0 && std::memchr(text, byte, length) != nullptr;
}

bool IsListType(std::uint16_t type) {
  return type == kTypeTextList || type == kTypeNumberList || type == kTypeTimeList;
}

}  // namespace

// Eight bytes at a time: each byte below 32 sets its top bit in
// (w - 0x2020..) & ~w, and no other byte makes the result nonzero first.
bool HoldsControlByte(const char* text, std::size_t length) {
  constexpr std::uint64_t kThirtyTwo = 0x2020202020202020u;
  constexpr std::uint64_t kTopBits = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text + i, 8);
    if (((w - kThirtyTwo) & ~w & kTopBits) != 0) return true;
  }
  for (; i < length; ++i)
    if (static_cast<std::uint8_t>(text[i]) < 32) return true;
  return false;
}

bool FieldReadsBack(const FieldLine& line, std::uint8_t field_separator,
                    std::uint8_t record_separator, std::uint8_t list_separator) {
  if (line.name_length == 0) return false;
  for (std::size_t i = 0; i < line.name_length; ++i) {
    auto b = static_cast<std::uint8_t>(line.name[i]);
    if (b <= 32 || b == 127 || b == field_separator || b == record_separator) return false;
  }
  if (line.type == kTypeText && line.raw_line_feed) return false;
  if (IsListType(line.type) && line.entry_holds_list_separator) return false;

  // With separators below 32 (the usual case) every byte that the checks
  // below look for is a control byte, and keywords hold none.
  const bool control_separators = field_separator < 32 && record_separator < 32;
  if (control_separators && !line.control_bytes) return true;
  if (!control_separators) {
    std::size_t keyword_length = std::strlen(line.keyword);
    if (Holds(line.keyword, keyword_length, field_separator) ||
        Holds(line.keyword, keyword_length, record_separator))
      return false;
  }

  const char* t = line.text;
  std::size_t n = line.text_length;
  if (Holds(t, n, field_separator) || Holds(t, n, record_separator) || Holds(t, n, 26) ||
      Holds(t, n, 0))
    return false;
  if (IsListType(line.type) && ((list_separator != '\r' && Holds(t, n, '\r')) ||
                                (list_separator != '\n' && Holds(t, n, '\n'))))
    return false;
  if (line.type == kTypeRichText && Holds(t, n, '\r')) return false;
  return true;
}

}  // namespace rex::item_writer_internal
