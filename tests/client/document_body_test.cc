// Document bodies: the stored layout byte for byte, and a damaged body at
// every cut gives a status without a read past its end.
#include "client/document_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The status of a walk over every item, as a document's index makes it.
STATUS WalkBody(std::span<const std::uint8_t> body) {
  BodyReader reader(body);
  ItemView item;
  while (reader.Next(&item)) {
  }
  return reader.status();
}

TEST(DocumentBody, LayoutAndReadBack) {
  std::vector<std::uint8_t> body;
  AppendBodyItem(body, 4, "Ab", kTypeText, Bytes("xyz"));
  AppendBodyItem(body, 0x0102, "C", kTypeNumber, Bytes(""));
  std::vector<std::uint8_t> expected = {4,   0,   2, 'A', 'b', 3,   0, 0x00, 0x05, 'x',
                                        'y', 'z', 2, 1,   1,   'C', 0, 0,    0x00, 0x03};
  EXPECT_EQ(body, expected);
  BodyReader reader(body);
  ItemView item;
  ASSERT_TRUE(reader.Next(&item));
  EXPECT_EQ(item.flags, 4);
  EXPECT_EQ(item.name, "Ab");
  EXPECT_EQ(item.type, kTypeText);
  EXPECT_EQ(item.value.size(), 3u);
  EXPECT_EQ(item.value.data(), body.data() + 9);
  EXPECT_EQ(item.typed_value.data(), body.data() + 7);
  EXPECT_EQ(item.typed_value.size(), 5u);
  ASSERT_TRUE(reader.Next(&item));
  EXPECT_EQ(item.name, "C");
  EXPECT_EQ(item.flags, 0x0102);
  EXPECT_TRUE(item.value.empty());
  EXPECT_EQ(item.offset, 12u);
  EXPECT_FALSE(reader.Next(&item));
  EXPECT_EQ(reader.status(), kStatusOk);
}

TEST(DocumentBody, EveryTruncationIsDetected) {
  std::vector<std::uint8_t> body;
  AppendBodyItem(body, 4, "Name", kTypeText, Bytes("value"));
  AppendBodyItem(body, 4, std::string(255, 'n'), kTypeRichText, Bytes(std::string(300, 'r')));
  ASSERT_EQ(WalkBody(body), kStatusOk);
  std::size_t first_end = kItemHeadSize + 4 + 5;
  for (std::size_t n = 0; n < body.size(); ++n) {
    // A copy of exactly n bytes, so that the sanitizer sees any read past it.
    std::vector<std::uint8_t> cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(WalkBody(cut), n == 0 || n == first_end ? kStatusOk : kStatusDocumentCorrupt) << n;
  }
  std::vector<std::uint8_t> no_name = {4, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(WalkBody(no_name), kStatusDocumentCorrupt);
}

// A record of many fields: each append must not move the whole body, or an
// import of one large record takes time quadratic in its size.
TEST(DocumentBody, AppendingGrowsTheBodyGeometrically) {
  for (std::size_t value_size : {std::size_t{8}, std::size_t{6000}}) {
    std::vector<std::uint8_t> body;
    std::string value(value_size, 'v');
    int moves = 0;
    const std::uint8_t* data = nullptr;
    for (int i = 0; i < 2000; ++i) {
      AppendBodyItem(body, 4, "Field", kTypeText, Bytes(value));
      if (body.data() != data) ++moves;
      data = body.data();
    }
    EXPECT_EQ(WalkBody(body), kStatusOk);
    EXPECT_LE(moves, 40) << value_size;  // doubling: about log2 of the final size
  }
}

}  // namespace
}  // namespace client
