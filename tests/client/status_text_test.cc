// Status texts: every code gives a NUL-terminated text of at most 199 bytes
// that fits the buffer; the two top bits are ignored; texts made at run time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/api.h"
#include "client/status.h"

namespace client {
namespace {

// The buffer holds 8 bytes more than the size passed on, filled with '#', so a write past the end
// shows as a changed guard byte. The size must be at least 1: with 0 there is no room for the NUL
// and the check n < size cannot hold.
std::string Text(STATUS code, std::uint16_t size = 200) {
  std::string buffer(size + 8, '#');
  std::uint16_t n = LoadStatusText(0, code, buffer.data(), size);
  EXPECT_EQ(buffer[n], '\0') << code;
  EXPECT_EQ(std::strlen(buffer.c_str()), n) << code;
  EXPECT_LT(n, size) << code;
  EXPECT_EQ(buffer.substr(size), std::string(8, '#')) << "written past the buffer, code " << code;
  return buffer.substr(0, n);
}

TEST(StatusText, EveryCodeHasABoundedText) {
  // The counter is wider than 16 bits because a 16-bit one would wrap from 0xFFFF to 0 and the
  // loop would not end.
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    std::string text = Text(static_cast<STATUS>(code));
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_LE(text.size(), 199u);
    EXPECT_EQ(text, Text(static_cast<STATUS>(code & 0x3FFF)));
  }
}

TEST(StatusText, KnownCodesAndSmallBuffers) {
  EXPECT_EQ(Text(kStatusNoMoreItems), "No more items");
  EXPECT_EQ(Text(kStatusNoMoreItems | 0xC000), "No more items");
  EXPECT_EQ(Text(kStatusNotATime), "The text is not a date or time");
  EXPECT_EQ(Text(kStatusDiskFull), "The disk is full: the database could not be written");
  EXPECT_EQ(Text(0x2FFF), "Unknown status code 0x2FFF");
  // The NUL counts toward the size: 5 bytes leave room for four characters, 1 byte for the NUL
  // alone.
  EXPECT_EQ(Text(kStatusNoMoreItems, 5), "No m");
  EXPECT_EQ(Text(kStatusNoMoreItems, 1), "");
  // Size 0 can't go through Text, so a single byte stands for the buffer and must keep its value.
  char untouched = '#';
  EXPECT_EQ(LoadStatusText(0, kStatusNoMoreItems, &untouched, 0), 0);
  EXPECT_EQ(untouched, '#');
}

TEST(StatusText, RegisteredTextsLiveInARing) {
  STATUS first = RegisterStatusText("Formula error at character 12: unknown function @Foo");
  EXPECT_GE(first, kStatusDynamicFirst);
  EXPECT_LE(first, kStatusDynamicLast);
  EXPECT_EQ(Text(first), "Formula error at character 12: unknown function @Foo");
  EXPECT_EQ(Text(first | 0x8000), Text(first));
  EXPECT_EQ(Text(RegisterStatusText(std::string(500, 'x'))), std::string(199, 'x'));
  // The first text, the 500-character one and these 254 make 256 registrations, which is a full
  // ring, so the first text must still be there. One registration more or less here would move the
  // point at which its code is taken again.
  for (int i = 0; i < 254; ++i) RegisterStatusText("filler " + std::to_string(i));
  EXPECT_EQ(Text(first), "Formula error at character 12: unknown function @Foo");
  STATUS again = RegisterStatusText("newest");  // the 257th takes the oldest code
  EXPECT_EQ(again, first);
  EXPECT_EQ(Text(first), "newest");
}

}  // namespace
}  // namespace client
