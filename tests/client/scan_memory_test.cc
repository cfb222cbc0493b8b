// The memory a scan holds for a large document: its body once, in the
// batch, and no whole copy beside it in SQLite. Counted, not timed: this
// program counts the bytes that operator new hands out, and SQLite counts
// its own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "client/api.h"
#include "client/database.h"
#include "tests/client/db_helpers.h"
#include "tests/testing/files.h"

namespace {

std::atomic<std::size_t> live{0}, peak{0};

void* Allocate(std::size_t n) {
  // Room in front for the size, kept aligned for any type.
  void* p = std::malloc(n + alignof(std::max_align_t));
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  std::size_t now = live += n;
  for (std::size_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return static_cast<char*>(p) + alignof(std::max_align_t);
}

void Release(void* p) {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - alignof(std::max_align_t);
  live -= *static_cast<std::size_t*>(base);
  std::free(base);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace client::test {
namespace {

using rex::testing::TempDir;

TEST(ScanMemory, LargeBodyIsHeldOnce) {
  TempDir dir;
  std::string path = dir.File("large.kvd");
  HANDLE db = OpenDb(path);
  ASSERT_NE(StoreDoc(db, {{"Small", kTypeText, 4, "before"}}), 0u);
  std::vector<Item> items;
  std::size_t body = 0;  // about 24 MB
  for (int i = 0; i < 4000; ++i) {
    items.push_back({"F" + std::to_string(i), kTypeText, 4,
                     std::string(6000, static_cast<char>('a' + i % 26))});
    body += 3 + items.back().name.size() + 4 + 6000;
  }
  ASSERT_NE(StoreDoc(db, items), 0u);
  ASSERT_NE(StoreDoc(db, {{"Small", kTypeText, 4, "after the large one"}}), 0u);
  items.clear();
  ASSERT_EQ(CloseDatabase(db), kStatusOk);

  db = OpenDb(path);
  std::size_t before = live;
  peak = before;
  sqlite3_memory_highwater(1);
  std::size_t engine_before = static_cast<std::size_t>(sqlite3_memory_used());
  std::vector<std::size_t> sizes;
  std::vector<std::uint8_t> last;
  STATUS s = ScanDocuments(db, [&](const storage::DocumentRow& row) -> STATUS {
    sizes.push_back(row.body.size());
    last.push_back(row.body.empty() ? 0 : row.body.back());
    return kStatusOk;
  });
  ASSERT_EQ(s, kStatusOk);
  // In order, the large one between the small ones, which share no batch
  // with it.
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[1], body);
  EXPECT_EQ(last[0], 'e');
  EXPECT_EQ(last[1], 'a' + 3999 % 26);
  EXPECT_EQ(last[2], 'e');
  std::size_t engine_peak = static_cast<std::size_t>(sqlite3_memory_highwater(0)) - engine_before;
  // The engine keeps at most its page cache (8 MiB) and small change.
  EXPECT_LT(engine_peak, std::size_t{12} << 20);
  // The batch: the body once, and small change.
  EXPECT_LT(peak - before, body + (std::size_t{2} << 20));
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

}  // namespace
}  // namespace client::test
