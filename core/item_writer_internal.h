// Pieces of the item writer that its tests reach directly: the TEXT copy over
// plain bytes, the copy of a value into the text stream's buffer, and the
// rule that tells whether a field line reads back as written. Not for use outside core/item_writer*.cc and their tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rex::item_writer_internal {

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
  const char* name;          // the name as written (at most 50 bytes)
  std::size_t name_length;
  const char* keyword;       // e.g. "TEXT_LIST"
  std::uint16_t type;        // the item's type code
  const char* text;          // the value text, `text_length` bytes
  std::size_t text_length;   // as the renderer reported it (may pass a NUL)
  bool raw_line_feed = false;  // TEXT: a stored byte 10 (see CopyText)
  bool entry_holds_list_separator = false;  // lists: an entry holds the list separator
  std::uint32_t controls = 0;  // bit b set: the text holds byte b (b < 32)
  bool starts_file = false;    // the line is the first of the text file
};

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
//  - RICH_TEXT: a CR (the reader drops it).
bool FieldReadsBack(const FieldLine& line, std::uint8_t field_separator,
                    std::uint8_t record_separator, std::uint8_t list_separator);

}  // namespace rex::item_writer_internal
