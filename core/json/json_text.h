// The pieces of JSON Lines that the writer (dumprex) and the reader
// (loadrex) share: UTF-8 validity, JSON strings and numbers as dumprex
// writes them, and the keys under which item names are written (the
// mapping is described for users in docs/formats.md):
//   Name          the first item named Name (valid UTF-8, not beginning
//                 with '$')
//   $:Name        the first item named Name when Name begins with '$'
//   $k:Name       the k-th item named Name (k >= 2, decimal)
//   $~B64, $k~B64 an item whose name is not valid UTF-8 (base64 bytes)
//   $id, $created, $modified   the document's own fields, not items
// Tested by tests/core/json_forms_test.cc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rex::json {

// The reserved keys of the document's own fields.
inline constexpr std::string_view kIdKey = "$id";
inline constexpr std::string_view kCreatedKey = "$created";
inline constexpr std::string_view kModifiedKey = "$modified";

// The keys of the typed forms, each the one key of its object.
inline constexpr std::string_view kBytesKey = "$bytes";
inline constexpr std::string_view kNumberKey = "$number";
inline constexpr std::string_view kNumberListKey = "$number_list";
inline constexpr std::string_view kTimeKey = "$time";
inline constexpr std::string_view kTimeListKey = "$time_list";
inline constexpr std::string_view kRichKey = "$rich";
inline constexpr std::string_view kUserKey = "$user";
// The raw form: all three keys, in this order.
inline constexpr std::string_view kTypeKey = "$type";
inline constexpr std::string_view kFlagsKey = "$flags";
inline constexpr std::string_view kValueKey = "$value";

// Whether `bytes` are valid UTF-8 (no overlong forms, no surrogates, nothing
// past U+10FFFF).
bool IsUtf8(std::string_view bytes);

// Appends `bytes` as a quoted JSON string: '"' and '\' escaped, the bytes
// below 32 as \n, \r, \t, \b, \f or \u00XX, all others as they are. With
// `nul_is_line_feed` a byte 0 (a TEXT line break) is written as \n. Returns
// false, and appends nothing, when the string would not give `bytes` back:
// they are not valid UTF-8, or with `nul_is_line_feed` they hold a byte 10.
bool AppendJsonText(std::string_view bytes, bool nul_is_line_feed, std::string* out);

// The room that StoreJsonText needs for `size` bytes: every byte as its
// longest escape, the quotes, and one step of 16 bytes that it may store
// past the end of what it writes.
inline constexpr std::size_t JsonTextRoom(std::size_t size) { return 6 * size + 2 + 16; }

// AppendJsonText at `o`, which has JsonTextRoom(bytes.size()) bytes of
// room: returns the end of what it stored, or nullptr (what it stored is
// then to be overwritten) when the string would not give `bytes` back.
char* StoreJsonText(char* o, std::string_view bytes, bool nul_is_line_feed);

// AppendJsonText for bytes that are known to be valid UTF-8 (and with
// `nul_is_line_feed` to hold no byte 10).
void AppendJsonString(std::string_view bytes, bool nul_is_line_feed, std::string* out);

// Appends a finite double as the shortest JSON number that reads back to
// it; -0 as -0.0.
void AppendJsonNumber(double value, std::string* out);
// The same at `o`, which has kMaxJsonNumber bytes of room; returns the end.
inline constexpr std::size_t kMaxJsonNumber = 32;
char* StoreJsonNumber(char* o, double value);

// Appends the quoted key of the `occurrence`-th (1, 2, ...) item named
// `name` in its document.
void AppendItemKey(std::string_view name, unsigned occurrence, std::string* out);

// The same at `o`, which has ItemKeyRoom(name.size()) bytes of room.
inline constexpr std::size_t ItemKeyRoom(std::size_t size) { return JsonTextRoom(size) + 16; }
char* StoreItemKey(char* o, std::string_view name, unsigned occurrence);

// What a key read from a JSON object names.
enum class KeyKind {
  kItem,      // an item; *name is its name
  kDocument,  // $id, $created or $modified
  kReserved,  // another key beginning with '$' that is no item key
};
// Reads `key` (the decoded JSON string) as AppendItemKey writes it; *name
// receives the item's name for kItem.
KeyKind ReadItemKey(std::string_view key, std::string* name);

}  // namespace rex::json
