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

bool FieldReadsBack(const FieldLine& line, std::uint8_t field_separator,
                    std::uint8_t record_separator, std::uint8_t list_separator) {
  if (line.name_length == 0) return false;
  for (std::size_t i = 0; i < line.name_length; ++i) {
    auto b = static_cast<std::uint8_t>(line.name[i]);
    if (b <= 32 || b == 127 || b == field_separator || b == record_separator) return false;
  }
  if (line.type == kTypeText && line.raw_line_feed) return false;
  if (IsListType(line.type) && line.entry_holds_list_separator) return false;

  // Bytes below 32 are looked up among the text's control bytes; the text
  // is searched only for a separator of 32 or more.
  const std::uint32_t controls = line.controls;
  auto holds = [&line, controls](std::uint8_t byte) {
    if (byte < 32) return (controls >> byte & 1u) != 0;
    return Holds(line.text, line.text_length, byte);
  };
  // Keywords hold no byte below 32.
  if (field_separator >= 32 || record_separator >= 32) {
    std::size_t keyword_length = std::strlen(line.keyword);
    if ((field_separator >= 32 && Holds(line.keyword, keyword_length, field_separator)) ||
        (record_separator >= 32 && Holds(line.keyword, keyword_length, record_separator)))
      return false;
  }

  if (holds(field_separator) || holds(record_separator) || holds(26) || holds(0)) return false;
  if (IsListType(line.type) &&
      ((list_separator != '\r' && holds('\r')) || (list_separator != '\n' && holds('\n'))))
    return false;
  if (line.type == kTypeRichText && holds('\r')) return false;
  return true;
}

}  // namespace rex::item_writer_internal
