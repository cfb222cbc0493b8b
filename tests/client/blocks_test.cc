// Memory blocks: object blocks for compiled formulas, and locator bounds.
#include "client/blocks.h"

#include <gtest/gtest.h>

namespace client {
namespace {

// Keeps the number of live instances in the caller's int, so a test can see when the block
// destroys its object; that int must outlive the block.
class Counted : public BlockObject {
 public:
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  ~Counted() override { --*alive_; }

 private:
  int* alive_;
};
// Never stored in a block here; it gives the lookup a wrong class to ask for.
class Other : public BlockObject {};

TEST(Blocks, ObjectBlockIsFoundByClassAndFreedByFreeBlock) {
  int alive = 0;
  HANDLE h = 0;
  ASSERT_EQ(NewObjectBlock(std::make_unique<Counted>(&alive), &h), kStatusOk);
  EXPECT_EQ(alive, 1);
  EXPECT_NE(LookupBlockObject<Counted>(h), nullptr);
  EXPECT_EQ(LookupBlockObject<Other>(h), nullptr);
  EXPECT_EQ(LockBlock(h), nullptr);  // an object has no bytes to read
  // The lock above returned null, yet this unlock must leave the object in place for FreeBlock to
  // destroy.
  UnlockBlock(h);
  FreeBlock(h);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(LookupBlockObject<Counted>(h), nullptr);
  FreeBlock(h);  // a second release is ignored
}

TEST(Blocks, LocatorBytesStayInsideTheBlock) {
  HANDLE h = 0;
  std::uint8_t* data = nullptr;
  ASSERT_EQ(NewByteBlock(100, &h, &data), kStatusOk);
  EXPECT_EQ(LockBlock(h), data);
  // 10 + 90 = 100 ends exactly at the block's end; one byte more gives an empty range, not a
  // shortened one.
  EXPECT_EQ(LocatorBytes(MakeLocator(h, 10), 90).data(), data + 10);
  EXPECT_TRUE(LocatorBytes(MakeLocator(h, 10), 91).empty());
  EXPECT_TRUE(LocatorBytes(MakeLocator(h, 101), 0).empty());
  EXPECT_TRUE(LocatorBytes(MakeLocator(h, 0), 0xFFFFFFFF).empty());
  HANDLE too_big = 0;
  EXPECT_EQ(NewByteBlock(kMaxBlockSize + 1, &too_big, &data), kStatusInvalidArgument);
  FreeBlock(h);
  EXPECT_TRUE(LocatorBytes(MakeLocator(h, 0), 1).empty());
}

}  // namespace
}  // namespace client
