// WriteItem: query one item, render its value within its type's text limit,
// warn about what may not come back, and write the field line.
#include "core/item_writer.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/item_writer_internal.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/separators.h"
#include "core/text_stream.h"

namespace rex {
namespace {

constexpr std::uint16_t kNameLimit = 50;

bool IsListType(std::uint16_t type) {
  return type == kTypeTextList || type == kTypeNumberList || type == kTypeTimeList;
}

void Warn(const char* before, const char* name, const char* after) {
  std::string message = before;
  message += name;
  message += after;
  LogMessage("WARNING", message.c_str());
}

// Renders a non-TEXT value with ItemToText; the result is trusted no further
// than the buffer goes.
std::uint16_t Render(std::uint16_t type, LOCATOR value, std::uint32_t value_length, char* buffer,
                     std::uint16_t limit, std::uint8_t list_separator) {
  std::uint16_t length = ItemToText(type, value, value_length, buffer,
                                    static_cast<std::uint16_t>(limit + 1), list_separator);
  if (length > limit) length = limit;
  buffer[length] = '\0';
  return length;
}

}  // namespace

std::uint16_t TextLimit(std::uint16_t type, std::uint32_t value_length) {
  switch (type) {
    case kTypeText:
    case kTypeTextList:
      return 6000;
    case kTypeNumber:
    case kTypeTime:
      return 50;
    case kTypeNumberList:
    case kTypeTimeList:
      return 2000;
    case kTypeUserId:
      return 100;
    case kTypeRichText: {
      // Bit 31 of the length takes no part: the rule was made for a signed
      // 32-bit length.
      std::uint32_t low = value_length & 0xFFFFu;
      if ((value_length & 0x7FFF0000u) == 0 && low < 16000) return static_cast<std::uint16_t>(2 * low);
      return 32000;
    }
    default:
      return 0;
  }
}

std::uint16_t WriteItem(HANDLE document, LOCATOR item) {
  char name[kNameLimit + 1] = {};
  std::uint16_t name_length = 0;
  std::uint16_t flags = 0;
  std::uint16_t type = 0;
  LOCATOR value = 0;
  std::uint32_t value_length = 0;
  // A failed query leaves nothing to write; passing it over would drop the
  // field from a run that then ends as a success.
  STATUS status = QueryItem(document, item, name, sizeof name, &name_length, &flags, &type, &value,
                            &value_length);
  if (status != kStatusOk) {
    LogStatus("ERROR", status);
    return status;
  }
  bool long_name = name_length > kNameLimit;
  if (long_name) name_length = kNameLimit;
  name[name_length] = '\0';

  char keyword[22];
  TypeToKeyword(type, keyword);
  if (std::strcmp(keyword, "UNKNOWN") == 0) {
    Warn("Unsupported data type for field ", name, ", not written to output.");
    return 0;
  }

  const std::uint16_t limit = TextLimit(type, value_length);
  const std::uint8_t list_separator = ListSeparator();
  const bool list = IsListType(type);
  // Lists get a second buffer of the same size for the check in step 3 below.
  const std::size_t buffer_size = (limit + 1u) * (list ? 2u : 1u);
  std::unique_ptr<char[]> buffer;
  try {
    buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  } catch (const std::bad_alloc&) {
    std::string message = "Not enough memory to write field ";
    message += name;
    message += ".";
    LogMessage("ERROR", message.c_str());
    return kItemNoMemory;
  }
  char* text = buffer.get();

  const std::uint8_t field_separator = FieldSeparator();
  PutTextString(name);
  PutTextChar(field_separator);
  PutTextString(keyword);
  PutTextChar(field_separator);

  item_writer_internal::FieldLine line{name, name_length, keyword, type, text, 0, false, false};
  if (type == kTypeText) {
    line.text_length = item_writer_internal::CopyTextValueChecking(
        value, static_cast<std::uint16_t>(value_length & 0xFFFFu), text,
        static_cast<std::uint16_t>(limit + 1), &line.raw_line_feed);
  } else {
    line.text_length = Render(type, value, value_length, text, limit, list_separator);
    // An entry that holds the list separator cannot be told from two entries
    // in the text; rendered with another separator, any list separator left
    // in the text lies inside an entry.
    if (list && line.text_length > 0 && std::memchr(text, list_separator, line.text_length)) {
      char* other = text + limit + 1;
      std::uint8_t other_separator = list_separator == 1 ? 2 : 1;
      std::uint16_t n = Render(type, value, value_length, other, limit, other_separator);
      line.entry_holds_list_separator = n > 0 && std::memchr(other, list_separator, n) != nullptr;
    }
  }

  // 1. to 3.: logged before the value, so they carry its starting position.
  if (long_name)
    Warn("Field name ", name, " is longer than 50 bytes; only its first 50 bytes are written.");
  if (line.text_length >= limit)
    Warn("Field ", name, " is near the maximum length; possibly truncated.");
  if (!item_writer_internal::FieldReadsBack(line, field_separator, RecordSeparator(),
                                            list_separator))
    Warn("Field ", name,
         " contains a separator or control character and will not read back as written.");

  PutTextString(text);
  buffer.reset();
  PutTextChar(field_separator);
  PutTextString("\n\r");
  return 0;
}

}  // namespace rex
