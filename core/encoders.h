// The item encoders: each turns the contents of one field of the interchange
// file into the value of one item and appends it to an open document.
//
// Every encoder takes the document handle, the field name (NUL-terminated,
// 1 to 50 bytes) and the contents (NUL-terminated, possibly empty; a line
// break of the text file arrives as one LF). REQUIRES: the contents are no
// longer than the type's contents limit (TEXT, TEXT_LIST 6000; NUMBER, TIME
// 50; NUMBER_LIST, TIME_LIST 2000; RICH_TEXT 32000; USER_ID 100), which the
// field reader applies. It returns kOk when the item was appended, or
// kClientFailed when the client library refused an operation, after one
// "ERROR" diagnostic with the library's status. No value is kept from one
// call to the next: the one value buffer that they share is kept for the
// run only so that a value costs no allocation.
//
// Values (type word not included; AppendItem adds it):
//  EncodeText       0x0500 flags 4  the contents, each LF turned into NUL
//  EncodeTextList   0x0501 flags 4  a text list built by the library; entries
//                                   split at the list separator, CR and LF
//                                   dropped; m separators give m+1 entries
//  EncodeNumber     0x0300 flags 4  one little-endian IEEE double (decimal.h)
//  EncodeNumberList 0x0301 flags 4  count (16 bits), 0 (16 bits), then one
//                                   double per entry, split as TEXT_LIST
//  EncodeTime       0x0400 flags 4  the library's 8-byte time value; text it
//                                   refuses gives a "WARNING" with its status
//                                   and the time constant 0
//  EncodeTimeList   0x0401 flags 4  count, 0, then one time value per entry
//                                   (each refused entry: a "WARNING", time
//                                   constant 0, and the scan goes on)
//  EncodeRichText   0x0001 flags 0  an 84-byte head, then the contents with
//                                   CR dropped and each LF turned into NUL
//  EncodeUserId     0x0700 flags 4  the contents unchanged, then 8 zero bytes
//
// A NUMBER_LIST or TIME_LIST entry is converted whole whatever its length.
// The encoders belong to the conversion core and read only the list
// separator of its state. Tested by tests/core/encoders_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "client/api.h"
#include "core/result_codes.h"

namespace rex {

ResultCode EncodeText(HANDLE document, const char* name, const char* contents);
ResultCode EncodeTextList(HANDLE document, const char* name, const char* contents);
ResultCode EncodeNumber(HANDLE document, const char* name, const char* contents);
ResultCode EncodeNumberList(HANDLE document, const char* name, const char* contents);
ResultCode EncodeTime(HANDLE document, const char* name, const char* contents);
ResultCode EncodeTimeList(HANDLE document, const char* name, const char* contents);
ResultCode EncodeRichText(HANDLE document, const char* name, const char* contents);
ResultCode EncodeUserId(HANDLE document, const char* name, const char* contents);

// The same for contents of contents.size() bytes wherever they lie, for a
// caller that knows their length. REQUIRES: no NUL byte in them (the forms
// above end the contents at their NUL).
ResultCode EncodeText(HANDLE document, const char* name, std::string_view contents);
ResultCode EncodeTextList(HANDLE document, const char* name, std::string_view contents);
ResultCode EncodeNumber(HANDLE document, const char* name, std::string_view contents);
ResultCode EncodeNumberList(HANDLE document, const char* name, std::string_view contents);
ResultCode EncodeTime(HANDLE document, const char* name, std::string_view contents);
ResultCode EncodeTimeList(HANDLE document, const char* name, std::string_view contents);
ResultCode EncodeRichText(HANDLE document, const char* name, std::string_view contents);
ResultCode EncodeUserId(HANDLE document, const char* name, std::string_view contents);

// How a number text fits the accepted form of core/decimal.h (white space:
// bytes 9 to 13 and 32): whole (a number with white space around it, or
// only white space), kNotANumber (something other than white space but no
// number), kMoreThanANumber (a number, then something other than white
// space). The stored value does not depend on it.
enum class NumberFit { kWhole, kNotANumber, kMoreThanANumber };

// The value that EncodeNumber (type kTypeNumber) or EncodeNumberList (any
// other type) stores for `contents`, built without appending it, in the
// encoders' value buffer (valid until the next encoder call); *fit is how
// the first entry that does not fit whole fits (kWhole when every one does;
// an empty entry does). Each entry is scanned once for both.
std::span<const std::uint8_t> BuildNumberValue(std::uint16_t type, std::string_view contents,
                                               NumberFit* fit);
// Appends a value so built as EncodeNumber or EncodeNumberList appends theirs.
ResultCode AppendNumberValue(HANDLE document, const char* name, std::uint16_t type,
                             std::span<const std::uint8_t> value);

// The rich-text head that EncodeRichText puts before a text of `textLength`
// bytes. REQUIRES: head has room for kRichTextHeadSize bytes.
inline constexpr std::size_t kRichTextHeadSize = 84;
void WriteRichTextHead(std::uint8_t* head, std::uint16_t textLength);

}  // namespace rex
