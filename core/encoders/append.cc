// The encoders' value buffer, and appending an encoded value to the
// document with the one diagnostic that a refusal gets.
#include <vector>

#include "core/encoders/encoders_internal.h"
#include "core/log.h"
#include "core/result_codes.h"

namespace rex::encoders_internal {

std::uint8_t* ValueBuffer(std::size_t size) {
  // Never empty, so that data() is a valid address even for a value of
  // 0 bytes.
  static std::vector<std::uint8_t> buffer(256);
  if (buffer.size() < size) buffer.resize(size);
  return buffer.data();
}

ResultCode Append(HANDLE document, std::uint16_t flags, const char* name, std::uint16_t type,
                  const void* value, std::size_t length) {
  auto name_length = static_cast<std::uint16_t>(std::strlen(name));
  STATUS status = AppendItem(document, flags, name, name_length, type, value,
                             static_cast<std::uint32_t>(length));
  if (status != 0) {
    LogStatus("ERROR", status);
    return kClientFailed;
  }
  return kOk;
}

}  // namespace rex::encoders_internal
