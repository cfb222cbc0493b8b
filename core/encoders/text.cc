// EncodeText: the contents as a TEXT value, each line break stored as NUL.
#include <cstring>

#include "core/encoders.h"
#include "core/encoders/encoders_internal.h"

namespace rex {

ResultCode EncodeText(HANDLE document, const char* name, std::string_view contents) {
  std::size_t length = contents.size();
  char* value = reinterpret_cast<char*>(encoders_internal::ValueBuffer(length));
  std::memcpy(value, contents.data(), length);
  encoders_internal::LineBreaksToNul(value, value + length);
  return encoders_internal::Append(document, 4, name, kTypeText, value, length);
}

ResultCode EncodeText(HANDLE document, const char* name, const char* contents) {
  return EncodeText(document, name, std::string_view(contents));
}

}  // namespace rex
