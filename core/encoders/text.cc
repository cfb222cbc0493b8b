// EncodeText: the contents as a TEXT value, each line break stored as NUL.
#include <string>

#include "core/encoders.h"
#include "core/encoders/encoders_internal.h"

namespace rex {

std::uint16_t EncodeText(HANDLE document, const char* name, const char* contents) {
  std::string value(contents);
  encoders_internal::LineBreaksToNul(value.data(), value.data() + value.size());
  return encoders_internal::Append(document, 4, name, kTypeText, value.data(), value.size());
}

}  // namespace rex
