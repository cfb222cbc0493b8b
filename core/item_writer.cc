// WriteItem: query one item, render its value within its type's text limit,
// warn about what may not come back, and write the field line.
#include "core/item_writer.h"

#include <cstring>
#include <span>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "client/body_layout.h"
#include "core/item_writer_internal.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/separators.h"
#include "core/text_stream.h"

namespace rex {
namespace {

constexpr std::uint16_t kNameLimit = 50;
constexpr std::size_t kLargestTextLimit = 32000;
constexpr std::size_t kLongestKeyword = 11;  // NUMBER_LIST

bool IsListType(std::uint16_t type) {
  return type == kTypeTextList || type == kTypeNumberList || type == kTypeTimeList;
}

// Whether the text of a value of `type` holds only bytes of 32 and above:
// numbers and times render as digits, signs, points, letters and colons,
// and their lists put the list separator between the entries.
bool RendersAboveControlBytes(std::uint16_t type, std::uint8_t list_separator) {
  switch (type) {
    case kTypeNumber:
    case kTypeTime:
      return true;
    case kTypeNumberList:
    case kTypeTimeList:
      return list_separator >= 32;
    default:
      return false;
  }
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

std::size_t CountByte(const char* text, std::size_t length, std::uint8_t byte) {
  std::size_t n = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each byte lane counts its matches (a match is -1) for up to 255 steps;
  // the lanes are then added up.
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
  while (length - i >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (int step = 0; step < 255 && length - i >= 16; ++step, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, wanted));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < length; ++i) n += static_cast<std::uint8_t>(text[i]) == byte;
  return n;
}

// Whether an entry of a list, rendered as `text` with the list separator in
// it, holds the list separator itself: the text cannot tell such an entry
// from two. Cheap answers first; otherwise the list is rendered once more
// with another separator, and any list separator left in that text lies
// inside an entry. `other` has room for limit + 1 bytes.
bool EntryHoldsListSeparator(std::uint16_t type, LOCATOR value, std::uint32_t value_length,
                             const char* text, std::size_t length, std::uint16_t limit,
                             std::uint8_t list_separator, char* other) {
  // A number is written with digits, signs, a point and an exponent
  // ("1e999" for infinity), a time with digits, signs, a point, colons, T
  // and Z: with any other separator no entry of theirs holds it.
  if (type != kTypeTextList && std::strchr("0123456789+-.e:TZ", list_separator) == nullptr)
    return false;
  HANDLE block = LocatorBlock(value);
  const auto* base = static_cast<const std::uint8_t*>(LockBlock(block));
  if (base != nullptr && value_length >= 4) {
    // The value behind its type word.
    const std::span<const std::uint8_t> v(base + LocatorOffset(value) + 2, value_length - 2);
    bool settled = false;
    if (type == kTypeTextList) {
      // The entries' bytes are somewhere in the value: without the byte
      // there, no entry holds it.
      settled = std::memchr(v.data(), list_separator, v.size()) == nullptr;
    } else if (length < limit) {
      // A whole number or time list, rendered whole, with one separator
      // fewer than its entries has none inside an entry.
      client::FixedList list;
      settled = client::ReadFixedList(v, &list) == kStatusOk && list.count > 0 &&
                CountByte(text, length, list_separator) == list.count - 1;
    }
    UnlockBlock(block);
    if (settled) return false;
  } else if (base != nullptr) {
    UnlockBlock(block);
  }
  std::uint8_t other_separator = list_separator == 1 ? 2 : 1;
  std::uint16_t n = Render(type, value, value_length, other, limit, other_separator);
  return n > 0 && std::memchr(other, list_separator, n) != nullptr;
}

// Warnings 1. to 3., logged before the value so that they carry its
// starting position.
void WarnBeforeValue(const item_writer_internal::FieldLine& line, bool long_name,
                     std::uint16_t limit, std::uint8_t field_separator,
                     std::uint8_t record_separator, std::uint8_t list_separator) {
  if (long_name)
    Warn("Field name ", line.name,
         " is longer than 50 bytes; only its first 50 bytes are written.");
  if (line.text_length >= limit)
    Warn("Field ", line.name, " is near the maximum length; possibly truncated.");
  if (!item_writer_internal::FieldReadsBack(line, field_separator, record_separator,
                                            list_separator))
    Warn("Field ", line.name,
         " contains a separator or control character and will not read back as written.");
}

// The field line through the text buffer `text` (room for twice the largest
// text limit and its NULs) and the text stream's bulk writes: for
// separators of 32 or more, and with no text file open for writing.
void WriteItemThroughBuffer(item_writer_internal::FieldLine& line, bool long_name,
                            const char* head, std::size_t head_length, LOCATOR value, std::uint32_t value_length,
                            std::uint16_t limit, std::uint8_t list_separator,
                            std::uint8_t record_separator, char* text) {
  const std::uint8_t field_separator = FieldSeparator();
  PutTextBytes(head, head_length);
  const std::uint16_t type = line.type;
  if (type == kTypeText) {
    line.text_length = item_writer_internal::CopyTextValueChecking(
        value, static_cast<std::uint16_t>(value_length & 0xFFFFu), text,
        static_cast<std::uint16_t>(limit + 1), &line.raw_line_feed);
  } else {
    line.text_length = Render(type, value, value_length, text, limit, list_separator);
  }
  line.controls = item_writer_internal::ControlBytes(text, line.text_length);
  if (IsListType(type) && line.text_length > 0 &&
      std::memchr(text, list_separator, line.text_length) != nullptr)
    line.entry_holds_list_separator = EntryHoldsListSeparator(
        type, value, value_length, text, line.text_length, limit, list_separator, text + limit + 1);

  WarnBeforeValue(line, long_name, limit, field_separator, record_separator,
                  list_separator);
  // The value is a text: it ends at its first NUL.
  PutTextBytes(text, (line.controls & 1u) != 0 ? std::strlen(text) : line.text_length);
  const char tail[3] = {static_cast<char>(field_separator), '\n', '\r'};
  PutTextBytes(tail, sizeof tail);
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

STATUS WriteItem(HANDLE document, LOCATOR item) {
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

  std::size_t keyword_length = 0;
  const char* keyword = KeywordOfType(type, &keyword_length);
  if (keyword == nullptr) {
    Warn("Unsupported data type for field ", name, ", not written to output.");
    return kStatusOk;
  }

  // The text buffer lives for this item only. It is automatic storage of
  // the largest size that any item needs (the largest text limit, and as
  // much again for the second rendering of a list), so that no item costs a
  // heap allocation and none can fail for want of memory.
  const std::uint16_t limit = TextLimit(type, value_length);
  const std::uint8_t list_separator = ListSeparator();
  char buffer[2 * (kLargestTextLimit + 1)];
  char* text = buffer;

  // The name (up to a NUL in it, as a text), the keyword and their
  // separators go out as one piece.
  const std::uint8_t field_separator = FieldSeparator();
  char head[kNameLimit + 1 + kLongestKeyword + 1];
  std::size_t head_length = std::strlen(name);
  static_assert(sizeof head >= sizeof name);
  std::memcpy(head, name, sizeof name);  // a fixed-size move; the rest is overwritten
  head[head_length++] = static_cast<char>(field_separator);
  std::memcpy(head + head_length, keyword, keyword_length);
  head_length += keyword_length;
  head[head_length++] = static_cast<char>(field_separator);

  item_writer_internal::FieldLine line{name, name_length, keyword, type, text, 0};
  // Known before the head goes out (byte number 1 is the file's first);
  // only a name that may begin with a byte order mark needs to know.
  line.starts_file = static_cast<unsigned char>(name[0]) == 0xEF && TextByteNumber() == 1;
  const std::uint8_t record_separator = RecordSeparator();

  // With separators below 32 (the usual case) the line is stored straight
  // into the text stream's buffer: the value's control bytes, all that the
  // read-back rule needs to know of it, are found while it is copied. The
  // room holds the head and the value at twice their length (each LF
  // becomes CR LF) with the copy's slack, and the tail (FS CR LF CR).
  std::uint8_t* room = nullptr;
  const std::size_t room_size = 2 * head_length + 2 * std::size_t{limit} + 2 * 16 + 4;
  if (field_separator < 32 && record_separator < 32) room = TextWriteRoom(room_size);
  if (room == nullptr) {
    WriteItemThroughBuffer(line, long_name, head, head_length, value, value_length, limit, list_separator,
                           record_separator, buffer);
    return kStatusOk;
  }

  // Only an LF in the name needs the head translated; keywords hold none.
  std::size_t line_feeds = 0;
  std::size_t stored = head_length;
  if (std::memchr(head, '\n', head_length) == nullptr) {
    // A fixed-size move where the room allows; what lies behind the head
    // is overwritten by the value and the tail, or not committed.
    if (room_size >= sizeof head)
      std::memcpy(room, head, sizeof head);
    else
      std::memcpy(room, head, head_length);
  } else {
    std::uint32_t head_controls = 0;
    stored = item_writer_internal::StoreTranslated(reinterpret_cast<const std::uint8_t*>(head),
                                                   head_length, false, room, &head_controls,
                                                   &line_feeds);
  }
  CommitTextBytes(stored, line_feeds);  // the value's position is behind the head
  line_feeds = 0;
  room += stored;
  if (type == kTypeText) {
    // As CopyTextValue: the bytes behind the type word, at most `limit`.
    std::uint16_t count = static_cast<std::uint16_t>(value_length & 0xFFFFu);
    std::size_t n = count > 2 ? count - 2u : 0;
    if (n > limit) n = limit;
    stored = 0;
    HANDLE block = LocatorBlock(value);
    const auto* base = static_cast<const std::uint8_t*>(LockBlock(block));
    if (base != nullptr) {
      std::uint32_t stored_controls = 0;
      stored = item_writer_internal::StoreTranslated(base + LocatorOffset(value) + 2, n, true, room,
                                                     &stored_controls, &line_feeds);
      UnlockBlock(block);
      line.text_length = n;
      line.raw_line_feed = (stored_controls >> '\n' & 1u) != 0;
      // The text has each NUL as LF.
      line.controls = stored_controls & ~1u;
      if ((stored_controls & 1u) != 0) line.controls |= 1u << '\n';
    }
  } else if (RendersAboveControlBytes(type, list_separator)) {
    // Nothing to translate and no control byte to find: rendered straight
    // into the stream's buffer (its NUL is overwritten by the tail).
    char* rendered = reinterpret_cast<char*>(room);
    line.text_length = Render(type, value, value_length, rendered, limit, list_separator);
    if (IsListType(type) && line.text_length > 0 &&
        std::memchr(rendered, list_separator, line.text_length) != nullptr)
      line.entry_holds_list_separator = EntryHoldsListSeparator(
          type, value, value_length, rendered, line.text_length, limit, list_separator, text);
    stored = line.text_length;
  } else {
    line.text_length = Render(type, value, value_length, text, limit, list_separator);
    if (IsListType(type) && line.text_length > 0 &&
        std::memchr(text, list_separator, line.text_length) != nullptr)
      line.entry_holds_list_separator = EntryHoldsListSeparator(
          type, value, value_length, text, line.text_length, limit, list_separator,
          text + limit + 1);
    stored = item_writer_internal::StoreTranslated(reinterpret_cast<const std::uint8_t*>(text),
                                                   line.text_length, false, room, &line.controls,
                                                   &line_feeds);
  }
  line.text = reinterpret_cast<const char*>(room);  // not searched: separators below 32

  WarnBeforeValue(line, long_name, limit, field_separator, record_separator, list_separator);
  room[stored] = static_cast<std::uint8_t>(field_separator);
  room[stored + 1] = '\r';
  room[stored + 2] = '\n';
  room[stored + 3] = '\r';
  CommitTextBytes(stored + 4, line_feeds + 1);
  return kStatusOk;
}

}  // namespace rex
