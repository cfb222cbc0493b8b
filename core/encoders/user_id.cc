// EncodeUserId: the contents unchanged, followed by eight zero bytes.
#include <cstring>
#include <vector>

#include "core/encoders.h"
#include "core/encoders/encoders_internal.h"

namespace rex {

std::uint16_t EncodeUserId(HANDLE document, const char* name, const char* contents) {
  std::size_t length = std::strlen(contents);
  std::vector<std::uint8_t> value(length + 8, 0);
  std::memcpy(value.data(), contents, length);
  return encoders_internal::Append(document, 4, name, kTypeUserId, value.data(), value.size());
}

}  // namespace rex
