// EncodeRichText: one text run under a fixed 84-byte head of four records
// (0x82 of 70 bytes, 0x81 of 2, 0x83 of 4, and the head of the 0x85 text
// record, whose 16-bit length counts its 8 head bytes and the text).
#include <algorithm>
#include <cstring>

#include "core/encoders.h"
#include "core/encoders/encoders_internal.h"

namespace rex {

using encoders_internal::StoreWord;

void WriteRichTextHead(std::uint8_t* head, std::uint16_t textLength) {
  // Bytes the head leaves without a meaning (24..61, 64..69) are zero.
  std::memset(head, 0, kRichTextHeadSize);
  head[0] = 0x82;
  head[1] = 0xFF;
  StoreWord(head + 2, 70);
  StoreWord(head + 4, 1);
  StoreWord(head + 14, 1440);
  StoreWord(head + 18, 1440);
  StoreWord(head + 22, 720);
  head[70] = 0x81;
  head[71] = 2;
  head[72] = 0x83;
  head[73] = 4;
  StoreWord(head + 74, 1);
  head[76] = 0x85;
  head[77] = 0xFF;
  StoreWord(head + 78, static_cast<std::uint16_t>(textLength + 8));
  head[80] = 0x01;
  head[81] = 0x00;
  head[82] = 0x00;
  head[83] = 0x0A;
}

ResultCode EncodeRichText(HANDLE document, const char* name, std::string_view contents) {
  std::size_t length = contents.size();
  std::uint8_t* value = encoders_internal::ValueBuffer(kRichTextHeadSize + length);
  char* text = reinterpret_cast<char*>(value + kRichTextHeadSize);
  // Copied whole, then each CR dropped (most texts have none) and each LF
  // turned into NUL.
  std::memcpy(text, contents.data(), length);
  std::size_t n = length;
  if (std::memchr(text, '\r', length) != nullptr)
    n = static_cast<std::size_t>(std::remove(text, text + length, '\r') - text);
  encoders_internal::LineBreaksToNul(text, text + n);
  WriteRichTextHead(value, static_cast<std::uint16_t>(n));
  return encoders_internal::Append(document, 0, name, kTypeRichText, value, kRichTextHeadSize + n);
}

ResultCode EncodeRichText(HANDLE document, const char* name, const char* contents) {
  return EncodeRichText(document, name, std::string_view(contents));
}

}  // namespace rex
