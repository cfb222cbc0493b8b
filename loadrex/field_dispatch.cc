// Field dispatch: name, keyword and contents of one field, then the encoder
// of its type (numbers: their value and their warning from one scan).
#include "loadrex/field_dispatch.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/contents_limits.h"
#include "core/encoders.h"
#include "core/log.h"
#include "core/result_codes.h"
#include "core/separators.h"
#include "loadrex/record_reader.h"

namespace rex {
namespace {

using Encoder = ResultCode (*)(HANDLE, const char*, std::string_view);

Encoder EncoderFor(std::uint16_t type) {
  switch (type) {
    case kTypeText: return EncodeText;
    case kTypeTextList: return EncodeTextList;
    case kTypeNumber: return EncodeNumber;
    case kTypeNumberList: return EncodeNumberList;
    case kTypeTime: return EncodeTime;
    case kTypeTimeList: return EncodeTimeList;
    case kTypeRichText: return EncodeRichText;
    case kTypeUserId: return EncodeUserId;
    default: return nullptr;
  }
}

// Text that the number conversion does not take whole is stored as the
// conversion gives it (0 without a digit), with one warning per field,
// logged before the item is appended.
ResultCode DispatchNumber(HANDLE document, const char* name, std::uint16_t type,
                          std::string_view contents) {
  NumberFit fit = NumberFit::kWhole;
  std::span<const std::uint8_t> value = BuildNumberValue(type, contents, &fit);
  if (fit == NumberFit::kNotANumber)
    LogFieldWarning("Field ", name, " is not a number; 0 is stored.");
  else if (fit == NumberFit::kMoreThanANumber)
    LogFieldWarning("Field ", name, " holds more than a number; the rest is ignored.");
  return AppendNumberValue(document, name, type, value);
}

// The contents buffer for contents that do not lie whole in the stream's
// buffer, kept for the whole run and large enough for the contents of any
// type: a field costs no allocation. Not cleared between fields:
// ReadFieldContents writes every byte it hands on.
char* ContentsBuffer() {
  static std::vector<char> buffer(kLongestContents + 1);
  return buffer.data();
}

}  // namespace

ResultCode DispatchField(HANDLE document) {
  char name[kMaxNameLength + 1];
  ResultCode r = ReadFieldName(name);
  if (r != kOk) return r;
  std::uint16_t type = 0;
  r = ReadFieldTypeCode(&type);
  if (r != kOk) return r;
  std::size_t limit = ContentsLimit(type);

  std::string_view contents;
  r = ReadFieldContentsView(ContentsBuffer(), limit, &contents);
  if (r != kOk) return r;

  Encoder encode = EncoderFor(type);
  if (encode == nullptr) {
    LogFieldWarning("Unsupported data type for field ", name, ", not written to output.");
    return kFieldSkipped;
  }
  // A NUL byte read from the file ends the value there, which the user is
  // told about.
  if (const void* nul = std::memchr(contents.data(), '\0', contents.size()); nul != nullptr) {
    LogFieldWarning("Field ", name, " holds a NUL byte; its contents end there.");
    contents = contents.substr(
        0, static_cast<std::size_t>(static_cast<const char*>(nul) - contents.data()));
  }
  if (type == kTypeNumber || type == kTypeNumberList)
    return DispatchNumber(document, name, type, contents);
  return encode(document, name, contents);
}

}  // namespace rex
