// EncodeNumber and EncodeNumberList: decimal texts as 8-byte doubles, a list
// as a count word, a zero word and one double per entry.
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.h"
#include "core/encoders.h"
#include "core/encoders/encoders_internal.h"
#include "core/separators.h"

namespace rex {

using encoders_internal::StoreDouble;
using encoders_internal::StoreWord;

std::uint16_t EncodeNumber(HANDLE document, const char* name, const char* contents) {
  std::uint8_t value[8];
  StoreDouble(value, DecimalToDouble(contents));
  return encoders_internal::Append(document, 4, name, kTypeNumber, value, sizeof value);
}

std::uint16_t EncodeNumberList(HANDLE document, const char* name, const char* contents) {
  std::string_view text(contents);
  // The longest value: contents of separators only give length + 1 entries.
  std::vector<std::uint8_t> value(8 * text.size() + 12);
  std::size_t offset = 4;
  std::uint16_t count = 0;
  // Each entry is converted whole, however long it is.
  std::string entry;
  entry.reserve(text.size());
  encoders_internal::ForEachListEntry(text, ListSeparator(), entry, [&](std::string_view e) {
    StoreDouble(&value[offset], DecimalToDouble(e));
    offset += 8;
    ++count;
    return true;
  });
  StoreWord(&value[0], count);
  StoreWord(&value[2], 0);
  return encoders_internal::Append(document, 4, name, kTypeNumberList, value.data(), offset);
}

}  // namespace rex
