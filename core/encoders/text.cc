// EncodeText: the contents as a TEXT value, each line break stored as NUL.
#include <cstring>

#include "core/encoders.h"
#include "core/encoders/encoders_internal.h"

namespace rex {

ResultCode EncodeText(HANDLE document, const char* name, const char* contents) {
  std::size_t length = std::strlen(contents);
  char* value = reinterpret_cast<char*>(encoders_internal::ValueBuffer(length));
  std::memcpy(value, contents, length);
  encoders_internal::LineBreaksToNul(value, value + length);
  return encoders_internal::Append(document, 4, name, kTypeText, value, length);
}

}  // namespace rex
