// Base64 (RFC 4648, the standard alphabet, with padding) for the byte forms
// of JSON Lines: names and values that a JSON string cannot carry exactly.
// Tested by tests/core/json_forms_test.cc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rex::json {

// Appends the base64 text of `bytes` to *out.
void AppendBase64(std::string_view bytes, std::string* out);

// The length of the base64 text of `size` bytes.
inline constexpr std::size_t Base64Length(std::size_t size) { return (size + 2) / 3 * 4; }

// Stores the base64 text of `bytes` at `o` (Base64Length bytes of room);
// returns its end.
char* StoreBase64(char* o, std::string_view bytes);

// Decodes `text` into *out (replacing what it held). False when `text` is
// not padded base64 of the standard alphabet (a length not a multiple of 4,
// another byte, padding anywhere but at the end, or bits set in padding);
// *out is then unspecified.
bool DecodeBase64(std::string_view text, std::string* out);

}  // namespace rex::json
