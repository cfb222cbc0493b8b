// EncodeTime and EncodeTimeList: date and time texts converted by the client
// library; a text it refuses gives a warning and the time constant 0.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoders.h"
#include "core/encoders/encoders_internal.h"
#include "core/log.h"
#include "core/separators.h"

namespace rex {
namespace {

// A refused text never fails the caller: it still gets a value to store, so only a refused append
// makes the two encoders return kClientFailed.
TimeValue ConvertTime(std::string_view text) {
  TimeValue time{};
  const char* at = text.data();
  // The length is passed because a list entry ends at a separator, not at a NUL. The call takes
  // the address of a pointer, hence the local copy.
  STATUS status = TextToTime(0, 0, 0, 0, &at, static_cast<std::uint16_t>(text.size()), &time);
  if (status != 0) {
    LogStatus("WARNING", status);
    // Replaces whatever the refused conversion may have left in time.
    SetTimeConstant(0, &time);
  }
  return time;
}

}  // namespace

ResultCode EncodeTime(HANDLE document, const char* name, std::string_view contents) {
  TimeValue time = ConvertTime(contents);
  return encoders_internal::Append(document, 4, name, kTypeTime, time.bytes, sizeof time.bytes);
}

ResultCode EncodeTimeList(HANDLE document, const char* name, std::string_view contents) {
  return encoders_internal::AppendEightByteList(document, name, kTypeTimeList, contents,
                                                ListSeparator(),
                                                [](std::string_view entry, std::uint8_t* out) {
                                                  // With three entries of which the second is refused,
                                                  // the count is still 3 and the value 4 + 3 * 8 = 28
                                                  // bytes, the time constant lying at offset 12.
                                                  TimeValue time = ConvertTime(entry);
                                                  std::memcpy(out, time.bytes, sizeof time.bytes);
                                                });
}

ResultCode EncodeTime(HANDLE document, const char* name, const char* contents) {
  return EncodeTime(document, name, std::string_view(contents));
}

ResultCode EncodeTimeList(HANDLE document, const char* name, const char* contents) {
  return EncodeTimeList(document, name, std::string_view(contents));
}

}  // namespace rex
