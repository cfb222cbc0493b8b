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

ResultCode EncodeNumber(HANDLE document, const char* name, const char* contents) {
  std::uint8_t value[8];
  StoreDouble(value, DecimalToDouble(contents));
  return encoders_internal::Append(document, 4, name, kTypeNumber, value, sizeof value);
}

ResultCode EncodeNumberList(HANDLE document, const char* name, const char* contents) {
  return encoders_internal::AppendEightByteList(
      document, name, kTypeNumberList, contents, ListSeparator(),
      [](std::string_view entry, std::uint8_t* out) { StoreDouble(out, DecimalToDouble(entry)); });
}

}  // namespace rex
