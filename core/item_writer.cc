// WriteItem: query one item, render its value within its type's text limit,
// warn about what may not come back, and write the field line.
#include "core/item_writer.h"

#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "client/body_layout.h"
#include "core/byte_scan.h"
#include "core/contents_limits.h"
#include "core/item_writer_internal.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/separators.h"
#include "core/text_stream.h"

// The steps of one field line are inlined into WriteItem: they run once
// for every item exported, and their calls would cost as much as they do.
#define REX_ALWAYS_INLINE [[gnu::always_inline]] inline

namespace rex {
namespace {

constexpr std::uint16_t kNameLimit = 50;
constexpr std::size_t kLargestTextLimit = kLongestContents;
constexpr std::size_t kLongestKeyword = 11;  // NUMBER_LIST

// Whether the text of a value of `type` holds only bytes of 32 and above:
// numbers and times render as digits, signs, points, letters and colons,
// and their lists put the list separator between the entries.
bool RendersAboveControlBytes(std::uint16_t type, std::uint8_t list_separator) {
  switch (type) {
    case kTypeNumber:
    case kTypeTime: return true;
    case kTypeNumberList:
    case kTypeTimeList: return list_separator >= 32;
    default: return false;
  }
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
                CountByte(reinterpret_cast<const std::uint8_t*>(text),
                          reinterpret_cast<const std::uint8_t*>(text) + length,
                          list_separator) == list.count - 1;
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
REX_ALWAYS_INLINE void WarnBeforeValue(const item_writer_internal::FieldLine& line, bool long_name,
                                       std::uint16_t limit, std::uint8_t field_separator,
                                       std::uint8_t record_separator, std::uint8_t list_separator) {
  if (long_name)
    LogFieldWarning("Field name ", line.name,
                    " is longer than 50 bytes; only its first 50 bytes are written.");
  if (line.text_length >= limit)
    LogFieldWarning("Field ", line.name, " is near the maximum length; possibly truncated.");
  if (!item_writer_internal::FieldReadsBack(line, field_separator, record_separator,
                                            list_separator))
    LogFieldWarning("Field ", line.name,
                    " contains a separator or control character and will not read back as "
                    "written.");
}

// The item as the writer sees it: what QueryItem gave, the name cut to
// what is written, and the text limit of its type.
struct QueriedItem {
  // Zeroes the name with whole vector stores, which cost less than the
  // string instruction that the compiler makes of a zeroed member.
  QueriedItem() {
#if defined(__SSE2__)
    for (std::size_t i = 0; i < sizeof name; i += 16)
      _mm_store_si128(reinterpret_cast<__m128i*>(name + i), _mm_setzero_si128());
#else
    std::memset(name, 0, sizeof name);
#endif
  }
  // Read 16 bytes at a time; the bytes behind the name's NUL take no part.
  alignas(16) char name[item_writer_internal::kPaddedNameSize];
  std::uint16_t name_length = 0;  // at most kNameLimit
  bool long_name = false;
  std::uint16_t type = 0;
  LOCATOR value = 0;
  std::uint32_t value_length = 0;
  const char* keyword = nullptr;
  std::size_t keyword_length = 0;
  std::uint16_t limit = 0;
};

// Renders a value that is not TEXT into `out` (limit + 1 bytes) with
// ItemToText, and finds whether a list entry holds the list separator;
// `other` (limit + 1 bytes) takes the second rendering that this may need.
REX_ALWAYS_INLINE void RenderValueText(const QueriedItem& item, std::uint8_t list_separator,
                                       char* out, char* other,
                                       item_writer_internal::FieldLine* line) {
  line->text_length =
      Render(item.type, item.value, item.value_length, out, item.limit, list_separator);
  if (item_writer_internal::IsListType(item.type) && line->text_length > 0 &&
      std::memchr(out, list_separator, line->text_length) != nullptr)
    line->entry_holds_list_separator =
        EntryHoldsListSeparator(item.type, item.value, item.value_length, out, line->text_length,
                                item.limit, list_separator, other);
}

// The name (up to a NUL in it, as a text), the keyword and their
// separators, as one piece at `head` (room for kPaddedNameSize + keyword +
// 2 bytes); returns its length.
std::size_t BuildHead(const QueriedItem& item, std::uint8_t field_separator, char* head) {
  std::size_t length = std::strlen(item.name);
  std::memcpy(head, item.name, sizeof item.name);  // a fixed-size move; the rest is overwritten
  head[length++] = static_cast<char>(field_separator);
  std::memcpy(head + length, item.keyword, item.keyword_length);
  length += item.keyword_length;
  head[length++] = static_cast<char>(field_separator);
  return length;
}

// The field line through the text buffer `text` (room for twice the largest
// text limit and its NULs) and the text stream's bulk writes: for
// separators of 32 or more, a field separator that is an LF, and with no
// text file open for writing.
void WriteThroughBuffer(const QueriedItem& item, item_writer_internal::FieldLine& line,
                        std::uint8_t field_separator, std::uint8_t record_separator,
                        std::uint8_t list_separator, char* text) {
  char head[item_writer_internal::kPaddedNameSize + kLongestKeyword + 2];
  PutTextBytes(head, BuildHead(item, field_separator, head));
  if (item.type == kTypeText) {
    line.text_length = item_writer_internal::CopyTextValueChecking(
        item.value, static_cast<std::uint16_t>(item.value_length & 0xFFFFu), text,
        static_cast<std::uint16_t>(item.limit + 1), &line.raw_line_feed);
  } else {
    RenderValueText(item, list_separator, text, text + item.limit + 1, &line);
  }
  line.controls = item_writer_internal::ControlBytes(text, line.text_length);
  WarnBeforeValue(line, item.long_name, item.limit, field_separator, record_separator,
                  list_separator);
  // The value is a text: it ends at its first NUL.
  PutTextBytes(text, (line.controls & 1u) != 0 ? std::strlen(text) : line.text_length);
  const char tail[3] = {static_cast<char>(field_separator), '\n', '\r'};
  PutTextBytes(tail, sizeof tail);
}

// The room that the field line may take in the text stream's buffer: the
// head and the value at twice their length (each LF becomes CR LF) with
// the copies' slack, the tail (FS CR LF CR), and a padded name's overrun.
std::size_t RoomFor(const QueriedItem& item) {
  return 2 * (item.name_length + item.keyword_length + 2) + 2 * std::size_t{item.limit} + 2 * 16 +
         kLineEndSize + item_writer_internal::kPaddedNameSize;
}

// Copies a keyword (at most 16 bytes) with two overlapping moves, not a call.
REX_ALWAYS_INLINE void CopyKeyword(const char* keyword, std::size_t length, std::uint8_t* to) {
  if (length >= 8) {
    std::memcpy(to, keyword, 8);
    std::memcpy(to + length - 8, keyword + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(to, keyword, 4);
    std::memcpy(to + length - 4, keyword + length - 4, 4);
  } else {
    std::memcpy(to, keyword, length);
  }
}

// The length of the name as written (up to its first NUL) and whether an
// LF is among those bytes, from one look at the padded name.
REX_ALWAYS_INLINE std::size_t WrittenName(const QueriedItem& item, bool* line_feed) {
#if defined(__SSE2__)
  // The NUL at name_length (at most 50) ends the search within 64 bytes;
  // bytes behind it take no part.
  std::uint64_t nuls = 0, lfs = 0;
  for (std::size_t i = 0; i < sizeof item.name; i += 16) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(item.name + i));
    nuls |= std::uint64_t{static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())))}
            << i;
    lfs |= std::uint64_t{static_cast<unsigned>(
               _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))}
           << i;
    if (nuls != 0) break;
  }
  const auto length = static_cast<std::size_t>(__builtin_ctzll(nuls));
  *line_feed = (lfs & ((std::uint64_t{1} << length) - 1)) != 0;
  return length;
#else
  const std::size_t length = std::strlen(item.name);
  *line_feed = std::memchr(item.name, '\n', length) != nullptr;
  return length;
#endif
}

// Stores the head at `room` and commits it (the value's position is behind
// it); returns the bytes stored. REQUIRES: the field separator is no LF
// (the field line then goes through the stream, WriteThroughBuffer).
REX_ALWAYS_INLINE std::size_t StoreHead(const QueriedItem& item, std::uint8_t field_separator,
                                        std::uint8_t* room) {
  // Only an LF in the name needs the head translated; keywords hold none.
  bool name_line_feed = false;
  const std::size_t name_written = WrittenName(item, &name_line_feed);
  if (!name_line_feed) {
    // Fixed-size moves; what lies behind the head is overwritten by the
    // value and the tail, or not committed.
    std::memcpy(room, item.name, sizeof item.name);
    std::uint8_t* p = room + name_written;
    *p++ = field_separator;
    CopyKeyword(item.keyword, item.keyword_length, p);
    p += item.keyword_length;
    *p++ = field_separator;
    const auto stored = static_cast<std::size_t>(p - room);
    CommitTextBytes(stored, 0);
    return stored;
  }
  // The name translated (it holds no NUL); the separators and the keyword
  // as they are, a NUL separator too.
  std::uint32_t name_controls = 0;
  std::size_t line_feeds = 0;
  std::uint8_t* p = room + item_writer_internal::StoreTranslated(
                               reinterpret_cast<const std::uint8_t*>(item.name), name_written,
                               false, room, &name_controls, &line_feeds);
  *p++ = field_separator;
  std::memcpy(p, item.keyword, item.keyword_length);
  p += item.keyword_length;
  *p++ = field_separator;
  const auto stored = static_cast<std::size_t>(p - room);
  CommitTextBytes(stored, line_feeds);
  return stored;
}

// The field line stored straight into the text stream's buffer at `room`
// (RoomFor(item) bytes), for separators below 32 (the usual case): the
// value is copied or rendered there once, and its control bytes, all that
// the read-back rule needs to know of it, are found on the way. `buffer`
// (twice the largest text limit and its NUL) takes a rendering that needs
// translating and a list's second rendering.
REX_ALWAYS_INLINE void WriteIntoRoom(const QueriedItem& item, item_writer_internal::FieldLine& line,
                                     std::uint8_t field_separator, std::uint8_t record_separator,
                                     std::uint8_t list_separator, std::uint8_t* room,
                                     char* buffer) {
  room += StoreHead(item, field_separator, room);
  std::size_t line_feeds = 0;
  std::size_t stored = 0;
  if (item.type == kTypeText) {
    // As CopyTextValue: the bytes behind the type word, at most `limit`.
    const auto count = static_cast<std::uint16_t>(item.value_length & 0xFFFFu);
    std::size_t n = count > 2 ? count - 2u : 0;
    if (n > item.limit) n = item.limit;
    HANDLE block = LocatorBlock(item.value);
    const auto* base = static_cast<const std::uint8_t*>(LockBlock(block));
    if (base != nullptr) {
      std::uint32_t stored_controls = 0;
      stored = item_writer_internal::StoreTranslated(base + LocatorOffset(item.value) + 2, n, true,
                                                     room, &stored_controls, &line_feeds);
      UnlockBlock(block);
      line.text_length = n;
      line.raw_line_feed = (stored_controls >> '\n' & 1u) != 0;
      // The text has each NUL as LF.
      line.controls = stored_controls & ~1u;
      if ((stored_controls & 1u) != 0) line.controls |= 1u << '\n';
    }
  } else if (RendersAboveControlBytes(item.type, list_separator)) {
    // Nothing to translate and no control byte to find: rendered straight
    // into the stream's buffer (its NUL is overwritten by the tail).
    RenderValueText(item, list_separator, reinterpret_cast<char*>(room), buffer, &line);
    stored = line.text_length;
  } else {
    RenderValueText(item, list_separator, buffer, buffer + item.limit + 1, &line);
    stored = item_writer_internal::StoreTranslated(reinterpret_cast<const std::uint8_t*>(buffer),
                                                   line.text_length, false, room, &line.controls,
                                                   &line_feeds);
  }
  line.text = reinterpret_cast<const char*>(room);  // not searched: separators below 32

  WarnBeforeValue(line, item.long_name, item.limit, field_separator, record_separator,
                  list_separator);
  CommitLineEnd(room, stored, line_feeds, field_separator);
}

}  // namespace

std::uint16_t TextLimit(std::uint16_t type, std::uint32_t value_length) {
  if (type == kTypeRichText) {
    // Bit 31 of the length takes no part: the rule was made for a signed
    // 32-bit length.
    std::uint32_t low = value_length & 0xFFFFu;
    if ((value_length & 0x7FFF0000u) == 0 && low < 16000)
      return static_cast<std::uint16_t>(2 * low);
  }
  // Otherwise the longest contents that the importer takes for the type.
  return ContentsLimit(type);
}

namespace {

// WriteItem, with the field line stored straight into the text stream's
// buffer where it can be (`into_room`), or always through the text buffer:
// the two give the same bytes and the same log.
REX_ALWAYS_INLINE STATUS WriteItemAs(HANDLE document, LOCATOR item, bool into_room) {
  QueriedItem queried;
  std::uint16_t flags = 0;
  // A failed query leaves nothing to write; passing it over would drop the
  // field from a run that then ends as a success.
  STATUS status = QueryItem(document, item, queried.name, kNameLimit + 1, &queried.name_length,
                            &flags, &queried.type, &queried.value, &queried.value_length);
  if (status != kStatusOk) {
    LogStatus("ERROR", status);
    return status;
  }
  queried.long_name = queried.name_length > kNameLimit;
  if (queried.long_name) queried.name_length = kNameLimit;
  queried.name[queried.name_length] = '\0';

  queried.keyword = KeywordOfType(queried.type, &queried.keyword_length);
  if (queried.keyword == nullptr) {
    LogFieldWarning("Unsupported data type for field ", queried.name, ", not written to output.");
    return kStatusOk;
  }
  queried.limit = TextLimit(queried.type, queried.value_length);

  const std::uint8_t field_separator = FieldSeparator();
  const std::uint8_t record_separator = RecordSeparator();
  const std::uint8_t list_separator = ListSeparator();
  item_writer_internal::FieldLine line{
      queried.name, queried.name_length, queried.keyword, queried.type, nullptr, 0};
  line.name_padded = true;
  line.damaged =
      !item_writer_internal::StoredValueIsWhole(queried.type, queried.value, queried.value_length);
  // Known before the head goes out (byte number 1 is the file's first);
  // only a name that may begin with a byte order mark needs to know.
  line.starts_file = static_cast<unsigned char>(queried.name[0]) == 0xEF && TextByteNumber() == 1;

  // The text buffer lives for this item only. It is automatic storage of
  // the largest size that any item needs (the largest text limit, and as
  // much again for the second rendering of a list), so that no item costs a
  // heap allocation and none can fail for want of memory.
  char buffer[2 * (kLargestTextLimit + 1)];
  std::uint8_t* room = nullptr;
  // The line end stores its separator as it is: a field separator that is
  // an LF goes through the stream, which writes it as CR LF and counts the
  // line, as the record line's does.
  if (into_room && field_separator < 32 && record_separator < 32 && field_separator != '\n')
    room = TextWriteRoom(RoomFor(queried));
  if (room != nullptr) {
    WriteIntoRoom(queried, line, field_separator, record_separator, list_separator, room, buffer);
  } else {
    line.text = buffer;
    WriteThroughBuffer(queried, line, field_separator, record_separator, list_separator, buffer);
  }
  return kStatusOk;
}

}  // namespace

STATUS WriteItem(HANDLE document, LOCATOR item) { return WriteItemAs(document, item, true); }

STATUS item_writer_internal::WriteItemThroughBuffer(HANDLE document, LOCATOR item) {
  return WriteItemAs(document, item, false);
}

}  // namespace rex
