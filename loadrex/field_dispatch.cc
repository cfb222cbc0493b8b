// Field dispatch: name, keyword and contents of one field, then the encoder
// of its type.
#include "loadrex/field_dispatch.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/contents_limits.h"
#include "core/encoders.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/result_codes.h"
#include "loadrex/record_reader.h"

namespace rex::loadrex {
namespace {

using Encoder = std::uint16_t (*)(HANDLE, const char*, const char*);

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

}  // namespace

std::uint16_t DispatchField(HANDLE document) {
  char name[kMaxNameLength + 1];
  char keyword[kMaxTypeLength + 1];
  std::uint16_t r = ReadFieldName(name);
  if (r != kOk) return r;
  r = ReadFieldType(keyword);
  if (r != kOk) return r;
  std::uint16_t type = KeywordToType(keyword);
  std::size_t limit = ContentsLimit(type);

  // Not cleared: ReadFieldContents writes every byte it hands on.
  auto contents = std::make_unique_for_overwrite<char[]>(limit + 1);
  std::size_t length = 0;
  r = ReadFieldContents(contents.get(), limit, &length);
  if (r != kOk) return r;

  Encoder encode = EncoderFor(type);
  if (encode == nullptr) {
    WarnAboutField("Unsupported data type for field ", name, ", not written to output.");
    return kFieldSkipped;
  }
  // The encoders take NUL-terminated text: a NUL byte read from the file
  // ends the value there, which the user is told about.
  if (std::strlen(contents.get()) < length)
    WarnAboutField("Field ", name, " holds a NUL byte; its contents end there.");
  return encode(document, name, contents.get());
}

}  // namespace rex::loadrex
