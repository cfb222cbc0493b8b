// Pieces of the item writer that its tests reach directly: the TEXT copy over
// plain bytes, the copy of a value into the text stream's buffer, the rule
// that tells whether a field line reads back as written, and the plain write
// path. Not for use outside core/item_writer*.cc and their tests (and the
// fuzz target that proves the write paths equal).
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/api.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rex::item_writer_internal {

// WriteItem (core/item_writer.h) that never stores the field line straight
// into the text stream's buffer: always through a text buffer of its own
// and the stream's bulk writes, as for separators of 32 or more. The same
// bytes and the same log as WriteItem.
STATUS WriteItemThroughBuffer(HANDLE document, LOCATOR item);

inline bool IsListType(std::uint16_t type) {
  return type == kTypeTextList || type == kTypeNumberList || type == kTypeTimeList;
}

// Room for a field name in a buffer that is read 16 bytes at a time: the
// longest name written (50 bytes), its NUL, and the rest of the last step.
inline constexpr std::size_t kPaddedNameSize = 64;

// Copies `count` bytes of TEXT (the value behind its type word) into
// `buffer` as CopyTextValue does: NUL stored as LF, at most size - 1 bytes,
// then a NUL (nothing at all when size is 0). Returns the number stored.
// `raw_line_feed`, when given, is set to whether a stored byte 10 was among
// the bytes copied: the text file cannot tell it from a line break.
std::uint16_t CopyText(const std::uint8_t* bytes, std::size_t count, char* buffer,
                       std::uint16_t size, bool* raw_line_feed);

// CopyTextValue that also reports, in *raw_line_feed, whether a stored byte
// 10 was among the bytes copied.
std::uint16_t CopyTextValueChecking(std::uint32_t value, std::uint16_t count, char* buffer,
                                    std::uint16_t size, bool* raw_line_feed);

// One field line as the writer is about to write it.
struct FieldLine {
  const char* name;  // the name as written (at most 50 bytes)
  std::size_t name_length;
  const char* keyword;                      // e.g. "TEXT_LIST"
  std::uint16_t type;                       // the item's type code
  const char* text;                         // the value text, `text_length` bytes
  std::size_t text_length;                  // as the renderer reported it (may pass a NUL)
  bool raw_line_feed = false;               // TEXT: a stored byte 10 (see CopyText)
  bool entry_holds_list_separator = false;  // lists: an entry holds the list separator
  std::uint32_t controls = 0;               // bit b set: the text holds byte b (b < 32)
  bool starts_file = false;                 // the line is the first of the text file
  bool name_padded = false;                 // `name` has kPaddedNameSize readable bytes
  bool damaged = false;                     // the stored value is not whole (StoredValueIsWhole)
};

// Whether the stored value of an item of `type` (QueryItem's `value` and
// `valueLength`, type word included) is whole as its layout says: a NUMBER
// or TIME of 8 bytes, a NUMBER_LIST or TIME_LIST of as many entries as its
// count, no NaN among a NUMBER_LIST's numbers, a TEXT_LIST whose counted
// entries all lie in the value, a RICH_TEXT whose records all fit, a
// USER_ID with its 8-byte tail. The text of a value that is not whole is
// only the part of it that is, and no text reads back to a NaN.
// Inline: the types that their length settles are most items exported.
inline bool StoredValueIsWhole(std::uint16_t type, LOCATOR value, std::uint32_t value_length);

// StoredValueIsWhole of a NUMBER_LIST, TIME_LIST, TEXT_LIST or RICH_TEXT,
// which looks at the value's bytes.
bool StoredEntriesAreWhole(std::uint16_t type, LOCATOR value, std::uint32_t value_length);

// The bytes below 32 that a value text of `type` must not hold to read back:
// bit b stands for byte b, as in FieldLine::controls. A separator below 32
// is among them; one of 32 or more is looked for in the text itself.
inline std::uint32_t ForbiddenControls(std::uint16_t type, std::uint8_t field_separator,
                                       std::uint8_t record_separator, std::uint8_t list_separator) {
  std::uint32_t forbidden = 1u << 26 | 1u;  // end of file for the reader; the end of a text
  if (field_separator < 32) forbidden |= 1u << field_separator;
  if (record_separator < 32) forbidden |= 1u << record_separator;
  if (IsListType(type)) {
    if (list_separator != '\r') forbidden |= 1u << '\r';
    if (list_separator != '\n') forbidden |= 1u << '\n';
  }
  if (type == kTypeRichText) forbidden |= 1u << '\r';
  return forbidden;
}

// The bytes below 32 among the `length` bytes at `text`: bit b set for each
// byte b found.
std::uint32_t ControlBytes(const char* text, std::size_t length);

// Stores the `count` bytes at `bytes` at `out` as the text stream writes
// them, each LF as CR LF. With `nul_is_line_break` a NUL is stored as CR LF
// too (a TEXT value's line break); without, the bytes from the first NUL on
// are not stored (a text ends there), though they are looked at. Sets
// *controls to the bytes below 32 among the `count` bytes as ControlBytes
// does, and adds the number of CR LF pairs stored to *line_feeds. `out`
// needs room for 2 * count + 16 bytes. Returns the number of bytes stored.
std::size_t StoreTranslated(const std::uint8_t* bytes, std::size_t count, bool nul_is_line_break,
                            std::uint8_t* out, std::uint32_t* controls, std::size_t* line_feeds);

// Whether the importer, reading `line` with these separators, gets back the
// same name, type and value. It does not when:
//  - the name is empty or holds a byte 0..32, 127, the field separator or
//    the record separator (refused in names; 26 would end the file);
//  - the line starts the file and the name begins with a byte order mark
//    (EF BB BF), which the reader skips there;
//  - the keyword holds the field or the record separator;
//  - the value text holds the field separator, the record separator, a byte
//    26 (end of file for the reader) or a NUL (the text would stop there);
//  - TEXT: a stored byte 10, which reads back as a line break (a NUL);
//  - TEXT_LIST, NUMBER_LIST, TIME_LIST: a CR or LF other than the list
//    separator (the reader drops them from entries), or an entry that holds
//    the list separator (the reader splits it);
//  - RICH_TEXT: a CR (the reader drops it);
//  - the stored value is not whole (`damaged`), or a NUMBER renders as the
//    empty text (a NaN), which reads back as 0.
// Inline for the usual case (separators below 32, a padded name); the
// whole rule is FieldReadsBackAnyway.
inline bool FieldReadsBack(const FieldLine& line, std::uint8_t field_separator,
                           std::uint8_t record_separator, std::uint8_t list_separator);

// FieldReadsBack for any separators and any name buffer.
bool FieldReadsBackAnyway(const FieldLine& line, std::uint8_t field_separator,
                          std::uint8_t record_separator, std::uint8_t list_separator);

// Whether a name of 1 to kPaddedNameSize bytes, at the start of a buffer of
// kPaddedNameSize readable bytes, holds no byte 0..32 and no 127: the name
// rule of FieldReadsBack for separators below 32.
inline bool PaddedNameIsPlain(const char* name, std::size_t length) {
#if defined(__SSE2__)
  std::uint64_t bad = 0;
  for (std::size_t i = 0; i < length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + i));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(32)), v);  // 0..32
    const __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(127));
    bad |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, del)))} << i;
  }
  const std::uint64_t wanted = length >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
  return (bad & wanted) == 0;
#else
  for (std::size_t i = 0; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(name[i]);
    if (b <= 32 || b == 127) return false;
  }
  return true;
#endif
}

// The parts of the rule that do not depend on the name's bytes or on a
// separator of 32 or more.
inline bool ValueReadsBack(const FieldLine& line, std::uint8_t field_separator,
                           std::uint8_t record_separator, std::uint8_t list_separator) {
  // The importer skips a byte order mark at the very start of its file.
  if (line.starts_file && line.name_length >= 3 && line.name[0] == '\xEF' &&
      line.name[1] == '\xBB' && line.name[2] == '\xBF')
    return false;
  if (line.damaged || (line.type == kTypeNumber && line.text_length == 0)) return false;
  if (line.type == kTypeText && line.raw_line_feed) return false;
  if (IsListType(line.type) && line.entry_holds_list_separator) return false;
  // Bytes below 32 are looked up among the text's control bytes.
  return (line.controls &
          ForbiddenControls(line.type, field_separator, record_separator, list_separator)) == 0;
}

inline bool FieldReadsBack(const FieldLine& line, std::uint8_t field_separator,
                           std::uint8_t record_separator, std::uint8_t list_separator) {
  // Separators below 32 are among the bytes 0..32 that no name may hold.
  if (field_separator < 32 && record_separator < 32 && line.name_padded && line.name_length > 0 &&
      line.name_length <= kPaddedNameSize)
    return PaddedNameIsPlain(line.name, line.name_length) &&
           ValueReadsBack(line, field_separator, record_separator, list_separator);
  return FieldReadsBackAnyway(line, field_separator, record_separator, list_separator);
}

inline bool StoredValueIsWhole(std::uint16_t type, LOCATOR value, std::uint32_t value_length) {
  switch (type) {
    case kTypeNumber:
    case kTypeTime: return value_length == 2 + 8;
    case kTypeUserId: return value_length >= 2 + 8;
    case kTypeNumberList:
    case kTypeTimeList:
    case kTypeTextList:
    case kTypeRichText: return StoredEntriesAreWhole(type, value, value_length);
    default: return true;  // TEXT: any bytes
  }
}

}  // namespace rex::item_writer_internal
