// Base64 encoding and strict decoding.
#include "core/json/base64.h"

#include <array>
#include <cstdint>

namespace rex::json {
namespace {

// Turns bytes into padded base64 text and back, passing each group of three bytes and four
// characters through one 24-bit integer, first byte highest. Encoding fills a room sized
// beforehand; decoding looks characters up in a table built at compile time from the same
// alphabet, so both directions agree.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of each byte, 64 for a byte outside the alphabet.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = 64;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<std::uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

void AppendBase64(std::string_view bytes, std::string* out) {
  const std::size_t at = out->size();
  // StoreBase64 checks no room, so the string gets its final length first: 4 bytes add (4 + 2) / 3
  // * 4 = 8 characters. The resize may move the string's storage, so `bytes` must not point into
  // *out.
  out->resize(at + Base64Length(bytes.size()));
  StoreBase64(out->data() + at, bytes);
}

char* StoreBase64(char* o, std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(p[i]) << 16 |
                            static_cast<std::uint32_t>(p[i + 1]) << 8 | p[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    // The second character carries two data bits and four zero bits: byte 77 gives "TQ==".
    const std::uint32_t v = static_cast<std::uint32_t>(p[i]) << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    const std::uint32_t v =
        static_cast<std::uint32_t>(p[i]) << 16 | static_cast<std::uint32_t>(p[i + 1]) << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
  return o;
}

bool DecodeBase64(std::string_view text, std::string* out) {
  out->clear();
  // Empty text passes and decodes to the empty string.
  if (text.size() % 4 != 0) return false;
  out->reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pad = 0;
    // An '=' anywhere else is looked up like other characters, yields 64 and is refused.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4 - pad; ++k) {
      const std::uint8_t d = kDecode[static_cast<std::uint8_t>(text[i + k])];
      if (d == 64) return false;
      v |= static_cast<std::uint32_t>(d) << (18 - 6 * k);
    }
    // The bits that padding stands for must be zero: one text per value.
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return false;
    // "TQ==" leaves v at 0x4D0000, so only byte 77 is stored.
    out->push_back(static_cast<char>(v >> 16));
    if (pad < 2) out->push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out->push_back(static_cast<char>(v & 0xFF));
  }
  return true;
}

}  // namespace rex::json
