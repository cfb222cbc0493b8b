// The item writer: one item of an open document as one field line of the
// interchange text file, and the copy of a TEXT value out of its block.
//
// A field line is, as handed to the text stream (which writes each LF as
// CR LF):
//   name FS KEYWORD FS value FS LF CR
// so that on disk it ends with FS 13 10 13. Nothing is escaped. The value is
// at most the text limit of its type long:
//   TEXT, TEXT_LIST 6000; NUMBER, TIME 50; NUMBER_LIST, TIME_LIST 2000;
//   USER_ID 100; RICH_TEXT twice the value length when that is below 16000
//   (bits 16..30 of the length clear), else 32000.
// A TEXT value is its stored bytes with each NUL (a line break) as LF; every
// other type is the client library's ItemToText rendering, with the list
// separator between list entries.
//
// Warnings (severity "WARNING"), each stamped with the text position at which
// the value starts and logged in this order:
//  1. "Field name %s is longer than 50 bytes; only its first 50 bytes are
//     written." (the name as written, its first 50 bytes);
//  2. "Field %s is near the maximum length; possibly truncated." when the
//     value text reaches its type's text limit;
//  3. "Field %s contains a separator or control character and will not read
//     back as written." when the importer would refuse, split or change the
//     field (the rule is FieldReadsBack in core/item_writer_internal.h).
// An item whose type has no keyword is not written at all; the log gets
// "Unsupported data type for field %s, not written to output.".
// Tested by tests/core/item_writer_test.cc.
#pragma once

#include <cstdint>

#include "client/api.h"
#include "core/text_stream.h"

namespace rex {

// The bytes that end a field or a record line in the text stream's buffer:
// the separator, then LF and CR with the LF written as CR LF.
inline constexpr std::size_t kLineEndSize = 4;

// Stores the line end of `separator` behind the `before` bytes already
// stored at `room` (a room of TextWriteRoom) and commits them all; the
// `line_feeds` among the `before` bytes and the line end's own are counted.
// The separator is stored as it is, even an LF.
inline void CommitLineEnd(std::uint8_t* room, std::size_t before, std::size_t line_feeds,
                          std::uint8_t separator) {
  room[before] = separator;
  room[before + 1] = '\r';
  room[before + 2] = '\n';
  room[before + 3] = '\r';
  CommitTextBytes(before + kLineEndSize, line_feeds + 1);
}

// The largest value text written for an item of `type` whose value (type
// word included) is `valueLength` bytes long. REQUIRES: `type` has a keyword.
std::uint16_t TextLimit(std::uint16_t type, std::uint32_t valueLength);

// Writes item `item` of the open document `document` as one field line, or
// leaves it out with the unsupported-type warning. Returns kStatusOk when
// the item was written or left out; when QueryItem fails, nothing of the
// item is written, its STATUS is logged with "ERROR" and returned.
STATUS WriteItem(HANDLE document, LOCATOR item);

// Copies a TEXT value into `buffer`: the bytes from byte 2 (behind the type
// word) up to, not including, byte `count` of the value at `value`, each NUL
// stored as LF, at most size - 1 of them, then a NUL. Returns the number of
// bytes stored before the NUL. A count of 2 or less gives the empty text; an
// invalid block gives the empty text too. With size 0 nothing is stored.
std::uint16_t CopyTextValue(LOCATOR value, std::uint16_t count, char* buffer, std::uint16_t size);

}  // namespace rex
