// Allocation failures inside operations: the operation returns "not enough
// memory" (or, for any other exception, "the database engine failed"),
// nothing it touched is left half done, and the library goes on working.
// This program replaces operator new so that the fault hook can make a
// chosen allocation of a chosen operation throw std::bad_alloc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/api.h"
#include "client/testing/fault.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"

namespace {

[[gnu::noinline]] void* Allocate(std::size_t n) {
  if (client::testing::AllocationMustFail()) throw std::bad_alloc();
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

[[gnu::noinline]] void Release(void* p) { std::free(p); }

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace client::test {
namespace {

using client::testing::ClearFaults;
using client::testing::FailAllocation;
using client::testing::Op;
using rex::testing::Item;
using rex::testing::LoadDoc;
using rex::testing::NumberBytes;
using rex::testing::OpenDb;
using rex::testing::ReadItems;
using rex::testing::StoreDoc;
using rex::testing::TempDir;

Item NthItem(int i) {
  return {
      "Field" + std::to_string(i), 4, kTypeText,
      std::string(200 + 20 * static_cast<std::size_t>(i % 50), static_cast<char>('a' + i % 26))};
}

STATUS Append(HANDLE doc, const Item& it) {
  return AppendItem(doc, it.flags, it.name.data(), static_cast<std::uint16_t>(it.name.size()),
                    it.type, it.value.data(), static_cast<std::uint32_t>(it.value.size()));
}

// Every allocation that appends make (the body growing, the item index, a
// new value segment and its block) fails in turn, until a document of 1500
// items makes fewer. The document keeps exactly the items added before,
// takes more, and is stored whole.
TEST(AllocationFault, FailedAppendLeavesTheDocumentAsItWas) {
  TempDir dir;
  HANDLE db = OpenDb(dir.File("append.kvd"));
  int failures = 0;
  for (int nth = 1; nth <= 1000; ++nth) {
    SCOPED_TRACE(nth);
    HANDLE doc = 0;
    ASSERT_EQ(CreateDocument(db, &doc), kStatusOk);
    std::vector<Item> added;
    FailAllocation(Op::AppendItem, nth);
    STATUS failed = kStatusOk;
    for (int i = 0; i < 1500 && failed == kStatusOk; ++i) {
      Item it = NthItem(i);
      failed = Append(doc, it);
      if (failed == kStatusOk) added.push_back(std::move(it));
    }
    ClearFaults();
    if (failed == kStatusOk) {  // the appends made fewer than nth allocations
      EXPECT_EQ(CloseDocument(doc), kStatusOk);
      break;
    }
    EXPECT_EQ(failed, kStatusNoMemory);
    ++failures;
    EXPECT_EQ(ReadItems(doc), added);
    added.push_back({"Last", 4, kTypeText, "after the failure"});
    ASSERT_EQ(Append(doc, added.back()), kStatusOk);
    ASSERT_EQ(UpdateDocument(doc, 0), kStatusOk);
    std::uint32_t id = 0;
    ASSERT_EQ(GetDocumentId(doc, &id), kStatusOk);
    ASSERT_EQ(CloseDocument(doc), kStatusOk);
    EXPECT_EQ(LoadDoc(db, id), added);
  }
  EXPECT_GT(failures, 5);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

std::vector<Item> SearchDoc(std::uint32_t id) {
  return {{"Subject", 4, kTypeText, "Quarterly report number " + std::to_string(id)},
          {"Total", 4, kTypeNumber, NumberBytes(id)}};
}

// What the search callback sees and keeps: every visited identifier, and
// each selected document opened on the row being visited and left open.
struct Kept {
  HANDLE db = 0;
  std::vector<std::uint32_t> visited;
  std::vector<HANDLE> open;
  bool throw_logic_error = false;
};

STATUS KeepOpen(void* context, const void* record, std::uint32_t) {
  auto* k = static_cast<Kept*>(context);
  const auto* r = static_cast<const std::uint8_t*>(record);
  std::uint32_t id;
  std::memcpy(&id, r + kMatchRecordIdOffset, 4);
  if (k->throw_logic_error) throw std::logic_error("a callback that throws");
  if (r[kMatchRecordMatchOffset] == 1) {
    HANDLE doc = 0;
    STATUS s = OpenDocument(k->db, id, 0, &doc);
    if (s != kStatusOk) return s;
    k->open.push_back(doc);  // an allocation of the search's own, too
  }
  k->visited.push_back(id);
  return kStatusOk;
}

class SearchFault : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kDocs = 40;

  void SetUp() override {
    db_ = OpenDb(dir_.File("search.kvd"));
    for (std::uint32_t id = 1; id <= kDocs; ++id) ASSERT_EQ(StoreDoc(db_, SearchDoc(id)), id);
    const std::string text = "@Contains(@LowerCase(Subject); \"report\") & Total > 10";
    std::uint16_t scratch = 0, error = 0;
    ASSERT_EQ(CompileFormula(0, 0, 0, text.data(), static_cast<std::uint16_t>(text.size()),
                             &formula_, &scratch, &error, &scratch, &scratch, &scratch, &scratch),
              kStatusOk);
  }
  void TearDown() override {
    ClearFaults();
    FreeBlock(formula_);
    EXPECT_EQ(CloseDatabase(db_), kStatusOk);
  }

  STATUS Run(Kept* kept) {
    kept->db = db_;
    return KVDSearch(db_, formula_, 0, 0, 0, 1, 0, 0, KeepOpen, kept, 0, 0);
  }

  // The search and the documents are as they should be.
  void ExpectUsable() {
    Kept again;
    ASSERT_EQ(Run(&again), kStatusOk);
    ASSERT_EQ(again.visited.size(), kDocs);
    EXPECT_EQ(again.open.size(), kDocs - 10);
    for (HANDLE doc : again.open) EXPECT_EQ(CloseDocument(doc), kStatusOk);
    EXPECT_EQ(LoadDoc(db_, 3), SearchDoc(3));  // read from the file, no row visited now
  }

  TempDir dir_;
  HANDLE db_ = 0;
  HANDLE formula_ = 0;
};

// Every allocation the search makes fails in turn (the scan's batch, the
// formula's values, the callback's own, the copy a document opened on a
// row takes when the scan moves on), until the search makes fewer.
TEST_F(SearchFault, EachFailedAllocationEndsTheSearchWithNoMemory) {
  int failures = 0;
  for (int nth = 1; nth <= 5000; ++nth) {
    SCOPED_TRACE(nth);
    Kept kept;
    FailAllocation(Op::KVDSearch, nth);
    STATUS s = Run(&kept);
    ClearFaults();
    // Each document opened in the callback reads back whole: it took its
    // copy, or, when the copy itself failed, it was closed.
    for (HANDLE doc : kept.open) {
      std::uint32_t id = 0;
      STATUS got = GetDocumentId(doc, &id);
      if (got == kStatusInvalidHandle) continue;
      ASSERT_EQ(got, kStatusOk);
      EXPECT_EQ(ReadItems(doc), SearchDoc(id));
      EXPECT_EQ(CloseDocument(doc), kStatusOk);
    }
    if (s == kStatusOk) break;  // the search made fewer than nth allocations
    EXPECT_EQ(s, kStatusNoMemory);
    ++failures;
    ExpectUsable();
  }
  EXPECT_GT(failures, static_cast<int>(kDocs));
}

// Any other exception, here one thrown by the caller's callback, ends the
// search with "the database engine failed".
TEST_F(SearchFault, OtherExceptionEndsTheSearchWithDatabaseError) {
  Kept kept;
  kept.throw_logic_error = true;
  EXPECT_EQ(Run(&kept), kStatusDatabaseError);
  ExpectUsable();
}

// Compiling and opening, with each of their allocations failing in turn.
TEST(AllocationFault, CompileAndOpenFailCleanly) {
  TempDir dir;
  const std::string path = dir.File("open.kvd");
  ASSERT_EQ(StoreDoc(OpenDb(path), {{"A", 4, kTypeText, "a"}}), 1u);
  TermClient();
  struct Case {
    const char* name;
    Op op;
    std::function<STATUS()> run;
  } cases[] = {
      {"CompileFormula", Op::CompileFormula,
       [] {
         const std::string text = "@Contains(Subject; \"x\") | Total > 5 & @Elements(List) = 3";
         HANDLE f = 0;
         std::uint16_t scratch = 0, error = 0;
         STATUS s = CompileFormula(0, 0, 0, text.data(), static_cast<std::uint16_t>(text.size()),
                                   &f, &scratch, &error, &scratch, &scratch, &scratch, &scratch);
         if (s == kStatusOk) FreeBlock(f);
         return s;
       }},
      {"OpenDatabase", Op::OpenDatabase,
       [&] {
         HANDLE db = 0;
         STATUS s = OpenDatabase(path.c_str(), &db);
         if (s == kStatusOk) {
           EXPECT_EQ(LoadDoc(db, 1), (std::vector<Item>{{"A", 4, kTypeText, "a"}}));
           EXPECT_EQ(CloseDatabase(db), kStatusOk);
         }
         return s;
       }},
  };
  for (const Case& c : cases) {
    int failures = 0;
    for (int nth = 1; nth <= 1000; ++nth) {
      FailAllocation(c.op, nth);
      STATUS s = c.run();
      ClearFaults();
      if (s == kStatusOk) break;
      EXPECT_EQ(s, kStatusNoMemory) << c.name << " " << nth;
      ++failures;
      EXPECT_EQ(c.run(), kStatusOk) << c.name << " " << nth;  // and again without a fault
    }
    EXPECT_GT(failures, 0) << c.name;
  }
}

}  // namespace
}  // namespace client::test
