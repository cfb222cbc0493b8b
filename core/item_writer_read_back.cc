// FieldReadsBack: whether the importer reads a field line back to the same
// name, type and value, and StoredEntriesAreWhole, which it needs for list
// and rich-text values that are damaged where they are stored. The interchange format has no
// escapes, so the writer only warns about the fields that it cannot carry.
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>

#include "client/api.h"
#include "client/body_layout.h"
#include "core/byte_scan.h"
#include "core/item_writer_internal.h"

namespace rex::item_writer_internal {
namespace {

bool Holds(const char* text, std::size_t length, std::uint8_t byte) {
  return length > 0 && std::memchr(text, byte, length) != nullptr;
}

// Whether a field name is taken back as it is: not empty, and none of its
// bytes 0..32, 127 or a separator. Sixteen bytes at a time where the
// machine has the vector instructions; names are short.
bool NameReadsBack(const char* name, std::size_t length, std::uint8_t field_separator,
                   std::uint8_t record_separator) {
  if (length == 0) return false;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i < length; i += 16) {
    std::size_t take = length - i < 16 ? length - i : 16;
    char chunk[16] = {};
    if (take == 16) {
      std::memcpy(chunk, name + i, 16);
    } else if (take >= 8) {  // overlapping moves, not a call
      std::memcpy(chunk, name + i, 8);
      std::memcpy(chunk + take - 8, name + i + take - 8, 8);
    } else if (take >= 4) {
      std::memcpy(chunk, name + i, 4);
      std::memcpy(chunk + take - 4, name + i + take - 4, 4);
    } else {
      chunk[0] = name[i];
      chunk[take / 2] = name[i + take / 2];
      chunk[take - 1] = name[i + take - 1];
    }
    const unsigned bad = NameStopMask16(chunk, field_separator, record_separator);
    if ((bad & ((1u << take) - 1)) != 0) return false;
  }
#endif
  for (; i < length; ++i) {
    auto b = static_cast<std::uint8_t>(name[i]);
    if (IsIllegalNameByte(b) || b == field_separator || b == record_separator) return false;
  }
  return true;
}

bool ListIsWhole(std::uint16_t type, std::span<const std::uint8_t> v) {
  switch (type) {
    case kTypeNumberList:
    case kTypeTimeList: {
      client::FixedList list;
      if (client::ReadFixedList(v, &list) != kStatusOk) return false;
      if (type == kTypeNumberList)
        for (std::size_t i = 0; i < list.count; ++i)
          if (std::isnan(client::LoadDouble(list.entries + client::kFixedListEntry * i)))
            return false;
      return true;
    }
    case kTypeTextList: {
      client::TextListReader reader(v);
      std::string_view entry;
      while (reader.Next(&entry)) {
      }
      return reader.status() == kStatusOk;
    }
    default: {  // RICH_TEXT
      client::RichTextReader reader(v);
      client::RichTextRecord record;
      std::span<const std::uint8_t> text;
      while (reader.Next(&record))
        if (record.signature == client::kRichTextRecord &&
            !client::RichTextRecordText(record, &text))
          return false;
      return reader.status() == kStatusOk;
    }
  }
}

}  // namespace

bool StoredEntriesAreWhole(std::uint16_t type, LOCATOR value, std::uint32_t value_length) {
  if (value_length < 2) return false;
  HANDLE block = LocatorBlock(value);
  const auto* base = static_cast<const std::uint8_t*>(LockBlock(block));
  if (base == nullptr) return true;  // nothing to read, and nothing rendered
  bool whole = ListIsWhole(
      type, std::span<const std::uint8_t>(base + LocatorOffset(value) + 2, value_length - 2));
  UnlockBlock(block);
  return whole;
}

bool FieldReadsBackAnyway(const FieldLine& line, std::uint8_t field_separator,
                          std::uint8_t record_separator, std::uint8_t list_separator) {
  if (!NameReadsBack(line.name, line.name_length, field_separator, record_separator) ||
      !ValueReadsBack(line, field_separator, record_separator, list_separator))
    return false;
  // The keyword and the text are searched for a separator of 32 or more
  // (keywords hold no byte below 32).
  if (field_separator >= 32 || record_separator >= 32) {
    std::size_t keyword_length = std::strlen(line.keyword);
    for (std::uint8_t separator : {field_separator, record_separator})
      if (separator >= 32 && (Holds(line.keyword, keyword_length, separator) ||
                              Holds(line.text, line.text_length, separator)))
        return false;
  }
  return true;
}

}  // namespace rex::item_writer_internal
