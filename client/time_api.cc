// The time operations of the public interface: TextToTime, SetTimeConstant.
// Each runs inside the wrapper of client/api_entry.h.
#include "client/api.h"
#include "client/api_entry.h"
#include "client/time_value.h"

using client::testing::Op;

STATUS TextToTime(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, std::uint16_t w4,
                  const char** text, std::uint16_t length, TimeValue* out) {
  return client::GuardStatus(Op::TextToTime, [&]() -> STATUS {
    if (out == nullptr || (w1 | w2 | w3 | w4) != 0) return kStatusInvalidArgument;
    if (length == 0) {
      *out = TimeValue{};
      return kStatusOk;
    }
    if (text == nullptr || *text == nullptr) return kStatusInvalidArgument;
    if (!client::time::ParseTime(std::string_view(*text, length), out)) return kStatusNotATime;
    *text += length;
    return kStatusOk;
  });
}

void SetTimeConstant(std::uint16_t, TimeValue* out) {
  client::Guard(
      Op::SetTimeConstant,
      [&] {
        // 0 is the only constant: "no time", all bytes zero. Any other number
        // gives it too.
        if (out != nullptr) *out = TimeValue{};
      },
      [] {});
}
