// The test-only fault hook: the chosen call fails with the chosen status
// and does nothing; the others run as usual.
#include "client/testing/fault.h"

#include <gtest/gtest.h>

#include "tests/testing/documents.h"
#include "tests/testing/files.h"

namespace client::test {
namespace {

using rex::testing::Item;
using rex::testing::OpenDb;
using rex::testing::LoadDoc;
using client::testing::ClearFaults;
using client::testing::FailCall;
using client::testing::Op;
using rex::testing::TempDir;

// FailCall counts calls of the named operation from the moment it is armed and fires once. The
// calls before and after the chosen one must work normally.
TEST(Fault, NthCallFailsAndDoesNothing) {
  TempDir dir;
  HANDLE db = OpenDb(dir.File("f.kvd"));
  HANDLE doc = 0;
  ASSERT_EQ(CreateDocument(db, &doc), kStatusOk);
  // With a count of 2, "A" is stored, "B" is refused and "C" is stored again.
  FailCall(Op::AppendItem, kStatusDiskFull, 2);
  EXPECT_EQ(AppendItem(doc, 4, "A", 1, kTypeText, "a", 1), kStatusOk);
  EXPECT_EQ(AppendItem(doc, 4, "B", 1, kTypeText, "b", 1), kStatusDiskFull);
  EXPECT_EQ(AppendItem(doc, 4, "C", 1, kTypeText, "c", 1), kStatusOk);
  FailCall(Op::UpdateDocument, 0x1234);
  EXPECT_EQ(UpdateDocument(doc, 0), 0x1234);
  // The preset 99 shows that the call really writes 0 for a document not yet stored.
  std::uint32_t id = 99;
  EXPECT_EQ(GetDocumentId(doc, &id), kStatusOk);
  EXPECT_EQ(id, 0u);  // not stored
  ASSERT_EQ(UpdateDocument(doc, 0), kStatusOk);
  FailCall(Op::CloseDocument, kStatusIoError);
  EXPECT_EQ(CloseDocument(doc), kStatusIoError);
  EXPECT_EQ(CloseDocument(doc), kStatusOk);  // the failed call left it open

  // "B" must be absent here: its failed append left nothing behind in the document.
  std::vector<Item> expected = {{"A", 4, kTypeText, "a"}, {"C", 4, kTypeText, "c"}};
  EXPECT_EQ(LoadDoc(db, 1), expected);
  // Only NextItem calls count, so OpenDocument and FirstItem still succeed in between.
  FailCall(Op::NextItem, kStatusDatabaseBusy);
  ASSERT_EQ(OpenDocument(db, 1, 0, &doc), kStatusOk);
  LOCATOR item = 0;
  ASSERT_EQ(FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0), kStatusOk);
  EXPECT_EQ(NextItem(doc, item, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0), kStatusDatabaseBusy);
  CloseDocument(doc);

  // Three faults are pending at once, and ClearFaults must drop them all. OpenDocument and
  // InitClient are then called to show it.
  FailCall(Op::OpenDocument, kStatusDocumentCorrupt);
  FailCall(Op::TextToTime, kStatusNotATime);
  FailCall(Op::InitClient, 0x0777);
  ClearFaults();
  EXPECT_EQ(OpenDocument(db, 1, 0, &doc), kStatusOk);
  CloseDocument(doc);
  EXPECT_EQ(InitClient(), kStatusOk);

  // Starting from zero bytes makes a write by the failed conversion visible, although the text is
  // a good date.
  TimeValue tv{};
  const char* text = "2026-12-22";
  FailCall(Op::TextToTime, kStatusNotATime);
  EXPECT_EQ(TextToTime(0, 0, 0, 0, &text, 10, &tv), kStatusNotATime);
  EXPECT_TRUE(std::all_of(tv.bytes, tv.bytes + 8, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

}  // namespace
}  // namespace client::test
