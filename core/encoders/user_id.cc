// EncodeUserId: the contents unchanged, followed by eight zero bytes.
#include <cstring>

#include "core/encoders.h"
#include "core/encoders/encoders_internal.h"

namespace rex {

ResultCode EncodeUserId(HANDLE document, const char* name, std::string_view contents) {
  std::size_t length = contents.size();
  // Sized for text and tail together: "abc" takes 3 + 8 = 11 bytes.
  std::uint8_t* value = encoders_internal::ValueBuffer(length + 8);
  std::memcpy(value, contents.data(), length);
  // Written out each time, since the shared buffer still holds bytes of earlier values, which
  // would otherwise end up in the item.
  std::memset(value + length, 0, 8);
  return encoders_internal::Append(document, 4, name, kTypeUserId, value, length + 8);
}

ResultCode EncodeUserId(HANDLE document, const char* name, const char* contents) {
  return EncodeUserId(document, name, std::string_view(contents));
}

}  // namespace rex
