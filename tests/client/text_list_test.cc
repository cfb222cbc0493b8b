// Text lists: the value layout, an address that never moves, and the limit
// of one 64 KiB block without a write past it.
#include "client/text_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/api.h"
#include "client/blocks.h"

namespace client {
namespace {

TEST(TextList, BuildsTheDocumentedLayout) {
  HANDLE block = 0;
  void* value = nullptr;
  std::uint16_t length = 99;
  ASSERT_EQ(CreateTextList(0, 0, 0, &block, &value, &length), kStatusOk);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(value, LockBlock(block));
  ASSERT_EQ(AddTextListEntry(block, 0, &length, 0, "red", 3), kStatusOk);
  ASSERT_EQ(AddTextListEntry(block, 0, &length, 1, "", 0), kStatusOk);
  ASSERT_EQ(AddTextListEntry(block, 0, &length, 2, "ab", 2), kStatusOk);
  EXPECT_EQ(length, 2 + 5 + 2 + 4);
  EXPECT_EQ(std::string(static_cast<const char*>(value), length),
            std::string("\x03\x00\x03\x00red\x00\x00\x02\x00"
                        "ab",
                        13));
  EXPECT_EQ(AddTextListEntry(block, 0, &length, 5, "x", 1), kStatusTextListOrder);
  EXPECT_EQ(AddTextListEntry(block, 0, &length, 2, "x", 1), kStatusTextListOrder);

  TextListReader reader({static_cast<const std::uint8_t*>(value), length});
  std::string_view entry;
  EXPECT_EQ(reader.count(), 3u);
  ASSERT_TRUE(reader.Next(&entry));
  EXPECT_EQ(entry, "red");
  ASSERT_TRUE(reader.Next(&entry));
  EXPECT_EQ(entry, "");
  ASSERT_TRUE(reader.Next(&entry));
  EXPECT_EQ(entry, "ab");
  EXPECT_FALSE(reader.Next(&entry));
  UnlockBlock(block);
  FreeBlock(block);
  EXPECT_EQ(LockBlock(block), nullptr);
}

// A freed list's block is kept and given to the next one: the new list
// starts empty under a new handle, the old handle stays dead, and a plain
// byte block that reuses it is no text list.
TEST(TextList, AFreedBlockIsReusedAsANewEmptyList) {
  HANDLE first = 0;
  void* first_value = nullptr;
  std::uint16_t length = 0;
  ASSERT_EQ(CreateTextList(0, 0, 0, &first, &first_value, &length), kStatusOk);
  ASSERT_EQ(AddTextListEntry(first, 0, &length, 0, "old entry", 9), kStatusOk);
  FreeBlock(first);

  HANDLE second = 0;
  void* value = nullptr;
  ASSERT_EQ(CreateTextList(0, 0, 0, &second, &value, &length), kStatusOk);
  EXPECT_NE(second, first);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(LockBlock(first), nullptr);
  EXPECT_EQ(AddTextListEntry(first, 0, &length, 1, "x", 1), kStatusInvalidHandle);
  EXPECT_EQ(AddTextListEntry(second, 0, &length, 1, "x", 1), kStatusTextListOrder);
  ASSERT_EQ(AddTextListEntry(second, 0, &length, 0, "new", 3), kStatusOk);
  EXPECT_EQ(std::string(static_cast<const char*>(value), length),
            std::string("\x01\x00\x03\x00new", 7));
  FreeBlock(second);

  HANDLE bytes = 0;
  std::uint8_t* data = nullptr;
  ASSERT_EQ(NewByteBlock(kTextListBlockSize, &bytes, &data), kStatusOk);
  EXPECT_EQ(AddTextListEntry(bytes, 0, &length, 0, "x", 1), kStatusInvalidHandle);
  FreeBlock(bytes);
}

TEST(TextList, FillsToTheLimitAndRefusesMore) {
  HANDLE block = 0;
  void* value = nullptr;
  std::uint16_t length = 0;
  ASSERT_EQ(CreateTextList(0, 0, 0, &block, &value, &length), kStatusOk);
  void* const address = value;
  std::string entry(6000, 'e');
  std::uint16_t n = 0;
  // 10 entries of 6002 bytes fill 60022 bytes; 5511 bytes are left before
  // the 65533 bytes a value may have.
  for (; n < 10; ++n)
    ASSERT_EQ(AddTextListEntry(block, 0, &length, n, entry.data(), 6000), kStatusOk);
  EXPECT_EQ(length, 60022);
  EXPECT_EQ(AddTextListEntry(block, 0, &length, n, entry.data(), 5510), kStatusTextListFull);
  EXPECT_EQ(length, 60022);  // unchanged by the refusal
  ASSERT_EQ(AddTextListEntry(block, 0, &length, n++, entry.data(), 5509), kStatusOk);
  EXPECT_EQ(length, 65533);
  EXPECT_EQ(AddTextListEntry(block, 0, &length, n, "", 0), kStatusTextListFull);
  EXPECT_EQ(LockBlock(block), address);
  // The full list is a value AppendItem takes.
  TextListReader reader({static_cast<const std::uint8_t*>(value), length});
  EXPECT_EQ(reader.count(), 11u);
  FreeBlock(block);
}

TEST(TextList, DamagedValuesAreReadOnlyAsFarAsValid) {
  const std::uint8_t claims_more[] = {5, 0, 1, 0, 'a', 9, 0, 'b'};
  TextListReader reader(claims_more);
  std::string_view entry;
  ASSERT_TRUE(reader.Next(&entry));
  EXPECT_EQ(entry, "a");
  EXPECT_FALSE(reader.Next(&entry));
  TextListReader tiny(std::span<const std::uint8_t>(claims_more, 1));
  EXPECT_FALSE(tiny.Next(&entry));
}

}  // namespace
}  // namespace client
