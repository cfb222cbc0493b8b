// EncodeNumber and EncodeNumberList: decimal texts as 8-byte doubles, a list
// as a count word, a zero word and one double per entry; and the same value
// built apart from its append, with how well each text fits.
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.h"
#include "core/encoders.h"
#include "core/encoders/encoders_internal.h"
#include "core/separators.h"

namespace rex {

using encoders_internal::StoreDouble;

namespace {

bool AllSpace(std::string_view text) {
  for (char c : text)
    if (c != ' ' && (c < 9 || c > 13)) return false;
  return true;
}

// How `text` fits, from the prefix that its conversion accepted.
NumberFit FitOf(std::string_view text, std::size_t prefix_length) {
  if (prefix_length == 0) return AllSpace(text) ? NumberFit::kWhole : NumberFit::kNotANumber;
  return AllSpace(text.substr(prefix_length)) ? NumberFit::kWhole : NumberFit::kMoreThanANumber;
}

// Converts one number text into `out`, noting how it fits when it is the
// first that does not fit whole.
void ConvertNumber(std::string_view text, std::uint8_t* out, NumberFit* fit) {
  std::size_t prefix_length = 0;
  StoreDouble(out, DecimalToDouble(text, &prefix_length));
  if (*fit == NumberFit::kWhole) *fit = FitOf(text, prefix_length);
}

}  // namespace

std::span<const std::uint8_t> BuildNumberValue(std::uint16_t type, std::string_view contents,
                                               NumberFit* fit) {
  *fit = NumberFit::kWhole;
  if (type == kTypeNumber) {
    std::uint8_t* value = encoders_internal::ValueBuffer(8);
    ConvertNumber(contents, value, fit);
    return {value, 8};
  }
  std::size_t length = encoders_internal::BuildEightByteList(
      contents, ListSeparator(),
      [fit](std::string_view entry, std::uint8_t* out) { ConvertNumber(entry, out, fit); });
  return {encoders_internal::ValueBuffer(length), length};
}

ResultCode AppendNumberValue(HANDLE document, const char* name, std::uint16_t type,
                             std::span<const std::uint8_t> value) {
  return encoders_internal::Append(document, 4, name, type, value.data(), value.size());
}

ResultCode EncodeNumber(HANDLE document, const char* name, std::string_view contents) {
  std::uint8_t value[8];
  StoreDouble(value, DecimalToDouble(contents));
  return encoders_internal::Append(document, 4, name, kTypeNumber, value, sizeof value);
}

ResultCode EncodeNumberList(HANDLE document, const char* name, std::string_view contents) {
  return encoders_internal::AppendEightByteList(
      document, name, kTypeNumberList, contents, ListSeparator(),
      [](std::string_view entry, std::uint8_t* out) { StoreDouble(out, DecimalToDouble(entry)); });
}

ResultCode EncodeNumber(HANDLE document, const char* name, const char* contents) {
  return EncodeNumber(document, name, std::string_view(contents));
}

ResultCode EncodeNumberList(HANDLE document, const char* name, const char* contents) {
  return EncodeNumberList(document, name, std::string_view(contents));
}

}  // namespace rex
