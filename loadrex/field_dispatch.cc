// Field dispatch: name, keyword and contents of one field, then the encoder
// of its type.
#include "loadrex/field_dispatch.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/contents_limits.h"
#include "core/encoders.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/result_codes.h"
#include "core/separators.h"
#include "loadrex/number_check.h"
#include "loadrex/record_reader.h"

namespace rex::loadrex {
namespace {

using Encoder = ResultCode (*)(HANDLE, const char*, const char*);

Encoder EncoderFor(std::uint16_t type) {
  switch (type) {
    case kTypeText:
      return EncodeText;
    case kTypeTextList:
      return EncodeTextList;
    case kTypeNumber:
      return EncodeNumber;
    case kTypeNumberList:
      return EncodeNumberList;
    case kTypeTime:
      return EncodeTime;
    case kTypeTimeList:
      return EncodeTimeList;
    case kTypeRichText:
      return EncodeRichText;
    case kTypeUserId:
      return EncodeUserId;
    default:
      return nullptr;
  }
}

void WarnAboutField(const char* before, const char* name, const char* after) {
  std::string message = before;
  message += name;
  message += after;
  LogMessage("WARNING", message.c_str());
}

// Text that the number conversion does not take whole is stored as the
// conversion gives it (0 without a digit), with one warning per field.
void WarnAboutNumber(const char* name, std::uint16_t type, std::string_view contents) {
  NumberProblem problem = type == kTypeNumber ? CheckNumberText(contents)
                                              : CheckNumberList(contents, ListSeparator());
  if (problem == NumberProblem::kNotANumber)
    WarnAboutField("Field ", name, " is not a number; 0 is stored.");
  else if (problem == NumberProblem::kMoreThanANumber)
    WarnAboutField("Field ", name, " holds more than a number; the rest is ignored.");
}

// The contents buffer, kept for the whole run and large enough for the
// contents of any type: a field costs no allocation. Not cleared between
// fields: ReadFieldContents writes every byte it hands on.
char* ContentsBuffer() {
  static std::vector<char> buffer(kLongestContents + 1);
  return buffer.data();
}

}  // namespace

ResultCode DispatchField(HANDLE document) {
  char name[kMaxNameLength + 1];
  char keyword[kMaxTypeLength + 1];
  ResultCode r = ReadFieldName(name);
  if (r != kOk) return r;
  r = ReadFieldType(keyword);
  if (r != kOk) return r;
  std::uint16_t type = KeywordToType(keyword);
  std::size_t limit = ContentsLimit(type);

  char* contents = ContentsBuffer();
  std::size_t length = 0;
  r = ReadFieldContents(contents, limit, &length);
  if (r != kOk) return r;

  Encoder encode = EncoderFor(type);
  if (encode == nullptr) {
    WarnAboutField("Unsupported data type for field ", name, ", not written to output.");
    return kFieldSkipped;
  }
  // The encoders take NUL-terminated text: a NUL byte read from the file
  // ends the value there, which the user is told about.
  std::size_t text_length = std::strlen(contents);
  if (text_length < length)
    WarnAboutField("Field ", name, " holds a NUL byte; its contents end there.");
  if (type == kTypeNumber || type == kTypeNumberList)
    WarnAboutNumber(name, type, std::string_view(contents, text_length));
  return encode(document, name, contents);
}

}  // namespace rex::loadrex
