// Handles: every operation refuses a handle that is 0, never issued, stale
// or of another kind with "invalid handle", and never crashes on one.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/api.h"
#include "client/handles.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"

namespace client::test {
namespace {

using rex::testing::Item;
using rex::testing::OpenDb;
using rex::testing::ReadItems;
using rex::testing::TempDir;

struct Handles {
  HANDLE db = 0, doc = 0, block = 0, stale_doc = 0, stale_block = 0;
};

Handles MakeHandles(const std::string& path) {
  Handles h;
  h.db = OpenDb(path);
  EXPECT_EQ(CreateDocument(h.db, &h.doc), kStatusOk);
  void* value = nullptr;
  std::uint16_t length = 0;
  EXPECT_EQ(CreateTextList(0, 0, 0, &h.block, &value, &length), kStatusOk);
  EXPECT_EQ(CreateDocument(h.db, &h.stale_doc), kStatusOk);
  EXPECT_EQ(CloseDocument(h.stale_doc), kStatusOk);
  EXPECT_EQ(CreateTextList(0, 0, 0, &h.stale_block, &value, &length), kStatusOk);
  FreeBlock(h.stale_block);
  return h;
}

TEST(Handles, EveryOperationRefusesBadHandles) {
  TempDir dir;
  Handles h = MakeHandles(dir.File("h.kvd"));
  const HANDLE never = 0xFFF0;
  LOCATOR item = 0;
  HANDLE out = 0;
  std::uint16_t length = 0;
  using Op = std::function<STATUS(HANDLE)>;
  struct Case {
    const char* name;
    Op op;
    std::vector<HANDLE> bad;
  } cases[] = {
      {"CreateDocument",
       [&](HANDLE x) { return CreateDocument(x, &out); },
       {0, never, h.doc, h.block, h.stale_doc}},
      {"OpenDocument",
       [&](HANDLE x) { return OpenDocument(x, 1, 0, &out); },
       {0, never, h.doc, h.block}},
      {"CloseDatabase", [&](HANDLE x) { return CloseDatabase(x); }, {0, never, h.doc, h.block}},
      {"AppendItem",
       [&](HANDLE x) { return AppendItem(x, 4, "A", 1, kTypeText, "a", 1); },
       {0, never, h.db, h.block, h.stale_doc}},
      {"UpdateDocument",
       [&](HANDLE x) { return UpdateDocument(x, 0); },
       {0, never, h.db, h.block, h.stale_doc}},
      {"CloseDocument",
       [&](HANDLE x) { return CloseDocument(x); },
       {0, never, h.db, h.block, h.stale_doc}},
      {"FirstItem",
       [&](HANDLE x) { return FirstItem(x, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0); },
       {0, never, h.db, h.block, h.stale_doc}},
      {"NextItem",
       [&](HANDLE x) { return NextItem(x, MakeLocator(x, 0), 0, 0, 0, &item, 0, 0, 0, 0, 0, 0); },
       {0, never, h.db, h.block, h.stale_doc}},
      {"QueryItem",
       [&](HANDLE x) {
         return QueryItem(x, MakeLocator(x, 0), nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
       },
       {0, never, h.db, h.block, h.stale_doc}},
      {"AddTextListEntry",
       [&](HANDLE x) { return AddTextListEntry(x, 0, &length, 0, "a", 1); },
       {0, never, h.db, h.doc, h.stale_block}},
      {"GetDocumentId",
       [&](HANDLE x) {
         std::uint32_t id;
         return GetDocumentId(x, &id);
       },
       {0, never, h.db, h.block}},
  };
  for (const Case& c : cases)
    for (HANDLE bad : c.bad) EXPECT_EQ(c.op(bad), kStatusInvalidHandle) << c.name << " " << bad;

  for (HANDLE bad : {HANDLE{0}, never, h.db, h.doc, h.stale_block}) {
    EXPECT_EQ(LockBlock(bad), nullptr) << bad;
    UnlockBlock(bad);
    FreeBlock(bad);  // ignored
  }
  EXPECT_EQ(ItemToText(kTypeText, MakeLocator(h.stale_block, 0), 10, nullptr, 0, '|'), 0);
  char text[8] = "xxxxxxx";
  EXPECT_EQ(ItemToText(kTypeText, MakeLocator(h.doc, 0), 4, text, sizeof text, '|'), 0);
  EXPECT_STREQ(text, "");
  // The handles that were refused above are still alive and work.
  EXPECT_EQ(AppendItem(h.doc, 4, "A", 1, kTypeText, "a", 1), kStatusOk);
  EXPECT_EQ(AddTextListEntry(h.block, 0, &length, 0, "a", 1), kStatusOk);
  FreeBlock(h.block);
  EXPECT_EQ(CloseDocument(h.doc), kStatusOk);
  EXPECT_EQ(CloseDatabase(h.db), kStatusOk);
  char status[200];
  LoadStatusText(0, kStatusInvalidHandle, status, sizeof status);
  EXPECT_STREQ(status, "Invalid handle");
}

TEST(Handles, ItemLocatorsOfAnotherDocumentAreRefused) {
  TempDir dir;
  HANDLE db = OpenDb(dir.File("i.kvd"));
  HANDLE a = 0, b = 0;
  ASSERT_EQ(CreateDocument(db, &a), kStatusOk);
  ASSERT_EQ(CreateDocument(db, &b), kStatusOk);
  ASSERT_EQ(AppendItem(a, 4, "A", 1, kTypeText, "a", 1), kStatusOk);
  ASSERT_EQ(AppendItem(b, 4, "B", 1, kTypeText, "b", 1), kStatusOk);
  LOCATOR item_a = 0, next = 0;
  ASSERT_EQ(FirstItem(a, 0, 0, 0, &item_a, 0, 0, 0, 0, 0, 0), kStatusOk);
  EXPECT_EQ(QueryItem(b, item_a, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            kStatusInvalidItem);
  EXPECT_EQ(
      QueryItem(a, MakeLocator(a, 1), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
      kStatusInvalidItem);
  EXPECT_EQ(NextItem(b, item_a, 0, 0, 0, &next, 0, 0, 0, 0, 0, 0), kStatusInvalidItem);
  EXPECT_EQ(NextItem(a, item_a, 0, 0, 0, &next, 0, 0, 0, 0, 0, 0), kStatusNoMoreItems);
  TermClient();  // releases everything still open
  EXPECT_EQ(CloseDocument(a), kStatusInvalidHandle);
  EXPECT_EQ(CloseDatabase(db), kStatusInvalidHandle);
}

// Handles are issued in rising order and come round again only after the
// whole space was used, so a just-released handle is not reissued at once.
TEST(Handles, ReleasedHandlesAreNotReissuedSoon) {
  class Thing : public HandleObject {};
  HANDLE first = IssueHandle(HandleKind::kBlock, std::make_unique<Thing>());
  ASSERT_NE(first, 0);
  ASSERT_TRUE(ReleaseHandle(first, HandleKind::kBlock));
  HANDLE second = IssueHandle(HandleKind::kBlock, std::make_unique<Thing>());
  EXPECT_NE(second, first);
  EXPECT_FALSE(ReleaseHandle(second, HandleKind::kDocument));
  EXPECT_TRUE(ReleaseHandle(second, HandleKind::kBlock));
  EXPECT_FALSE(ReleaseHandle(second, HandleKind::kBlock));
  // Fill the whole space: 65535 handles, then refusal, never 0 issued.
  std::vector<HANDLE> all;
  for (;;) {
    HANDLE h = IssueHandle(HandleKind::kBlock, std::make_unique<Thing>());
    if (h == 0) break;
    all.push_back(h);
  }
  EXPECT_EQ(all.size(), 65535u);
  void* value = nullptr;
  std::uint16_t length = 0;
  HANDLE block = 0;
  EXPECT_EQ(CreateTextList(0, 0, 0, &block, &value, &length), kStatusNoFreeHandle);
  ReleaseAll(HandleKind::kBlock);
  EXPECT_EQ(CreateTextList(0, 0, 0, &block, &value, &length), kStatusOk);
  FreeBlock(block);
}

// A handle number comes back once the issue order has gone round the
// whole space. The stale handle of a closed document then names whatever
// holds the number: a block is refused where a document is expected, and
// a new document is the one acted on. Nothing of the old document is
// reached: its item locators are checked against the new one's items.
TEST(Handles, StaleHandleAfterTheNumberComesRound) {
  TempDir dir;
  HANDLE db = OpenDb(dir.File("wrap.kvd"));
  HANDLE old_doc = 0;
  ASSERT_EQ(CreateDocument(db, &old_doc), kStatusOk);
  ASSERT_EQ(AppendItem(old_doc, 4, "A", 1, kTypeText, "a", 1), kStatusOk);
  ASSERT_EQ(AppendItem(old_doc, 4, "B", 1, kTypeText, "b", 1), kStatusOk);
  LOCATOR old_item = 0, old_value = 0;
  std::uint32_t old_length = 0;
  ASSERT_EQ(NextItem(old_doc, MakeLocator(old_doc, 0), 0, 0, 0, &old_item, 0, 0, 0, 0, 0, 0),
            kStatusOk);
  ASSERT_EQ(
      QueryItem(old_doc, old_item, nullptr, 0, nullptr, nullptr, nullptr, &old_value, &old_length),
      kStatusOk);
  ASSERT_EQ(CloseDocument(old_doc), kStatusOk);
  EXPECT_EQ(AppendItem(old_doc, 4, "C", 1, kTypeText, "c", 1), kStatusInvalidHandle);

  // Text lists, each freed at once, until one gets the old number.
  HANDLE block = 0;
  void* value = nullptr;
  std::uint16_t length = 0;
  int issued = 0;
  for (; issued < 70000; ++issued) {
    ASSERT_EQ(CreateTextList(0, 0, 0, &block, &value, &length), kStatusOk);
    if (block == old_doc) break;
    FreeBlock(block);
  }
  EXPECT_GT(issued, 65000);  // only after going round
  ASSERT_EQ(block, old_doc);
  EXPECT_EQ(AppendItem(old_doc, 4, "C", 1, kTypeText, "c", 1), kStatusInvalidHandle);
  EXPECT_EQ(CloseDocument(old_doc), kStatusInvalidHandle);
  EXPECT_EQ(QueryItem(old_doc, old_item, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            kStatusInvalidHandle);
  EXPECT_EQ(AddTextListEntry(block, 0, &length, 0, "x", 1), kStatusOk);  // the block works
  char text[16] = "untouched";
  EXPECT_EQ(ItemToText(kTypeText, old_value, old_length, text, sizeof text, '|'), 0);
  EXPECT_STREQ(text, "");
  FreeBlock(block);

  // Documents, each closed at once, until one gets the old number.
  HANDLE doc = 0;
  for (int i = 0; i < 70000; ++i) {
    ASSERT_EQ(CreateDocument(db, &doc), kStatusOk);
    if (doc == old_doc) break;
    ASSERT_EQ(CloseDocument(doc), kStatusOk);
  }
  ASSERT_EQ(doc, old_doc);
  // The old item locator names item 1, which the new, empty document has not.
  EXPECT_EQ(QueryItem(old_doc, old_item, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            kStatusInvalidItem);
  EXPECT_EQ(AppendItem(old_doc, 4, "New", 3, kTypeText, "n", 1), kStatusOk);
  EXPECT_EQ(ReadItems(doc), (std::vector<Item>{{"New", 4, kTypeText, "n"}}));
  EXPECT_EQ(CloseDocument(doc), kStatusOk);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

// QueryItem's value locator lasts until the document is appended to: the
// append releases the value blocks (the body may move), item locators
// stay, and a new query gives a locator of the same bytes.
TEST(Handles, AppendEndsTheValueLocatorsGivenBefore) {
  TempDir dir;
  HANDLE db = OpenDb(dir.File("append.kvd"));
  HANDLE doc = 0;
  ASSERT_EQ(CreateDocument(db, &doc), kStatusOk);
  ASSERT_EQ(AppendItem(doc, 4, "A", 1, kTypeText, "first", 5), kStatusOk);
  LOCATOR item = 0, value = 0;
  std::uint32_t length = 0;
  ASSERT_EQ(FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0), kStatusOk);
  ASSERT_EQ(QueryItem(doc, item, nullptr, 0, nullptr, nullptr, nullptr, &value, &length),
            kStatusOk);
  char text[16];
  ASSERT_EQ(ItemToText(kTypeText, value, length, text, sizeof text, '|'), 5);
  ASSERT_NE(LockBlock(LocatorBlock(value)), nullptr);
  UnlockBlock(LocatorBlock(value));

  // Enough after it that the body moves.
  std::string big(60000, 'b');
  ASSERT_EQ(AppendItem(doc, 4, "B", 1, kTypeText, big.data(), 60000), kStatusOk);
  EXPECT_EQ(LockBlock(LocatorBlock(value)), nullptr);
  EXPECT_EQ(ItemToText(kTypeText, value, length, text, sizeof text, '|'), 0);
  EXPECT_STREQ(text, "");

  LOCATOR again = 0;
  ASSERT_EQ(QueryItem(doc, item, nullptr, 0, nullptr, nullptr, nullptr, &again, &length),
            kStatusOk);
  EXPECT_EQ(ItemToText(kTypeText, again, length, text, sizeof text, '|'), 5);
  EXPECT_STREQ(text, "first");
  EXPECT_EQ(CloseDocument(doc), kStatusOk);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

}  // namespace
}  // namespace client::test
