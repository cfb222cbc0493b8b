// The memory a scan holds for a large document: its body once, in the
// batch, and no whole copy beside it in SQLite. Counted, not timed: this
// program counts the bytes held through operator new and through SQLite's
// allocator together.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/api.h"
#include "client/database.h"
#include "tests/testing/documents.h"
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

// SQLite's allocations are counted with the program's: installed before
// the library starts SQLite.
void* EngineMalloc(int n) { return Allocate(static_cast<std::size_t>(n)); }
void EngineFree(void* p) { Release(p); }
int EngineSize(void* p) {
  return static_cast<int>(
      *reinterpret_cast<std::size_t*>(static_cast<char*>(p) - alignof(std::max_align_t)));
}
void* EngineRealloc(void* p, int n) {
  if (p == nullptr) return EngineMalloc(n);
  void* q = EngineMalloc(n);
  std::memcpy(q, p, static_cast<std::size_t>(std::min(n, EngineSize(p))));
  EngineFree(p);
  return q;
}
int EngineRoundup(int n) { return (n + 7) & ~7; }
int EngineInit(void*) { return SQLITE_OK; }
void EngineShutdown(void*) {}

const bool engine_counted = [] {
  static const sqlite3_mem_methods methods = {EngineMalloc,  EngineFree, EngineRealloc,  EngineSize,
                                              EngineRoundup, EngineInit, EngineShutdown, nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}();

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace client::test {
namespace {

using rex::testing::Item;
using rex::testing::OpenDb;
using rex::testing::StoreDoc;
using rex::testing::TempDir;

TEST(ScanMemory, LargeBodyIsHeldOnce) {
  TempDir dir;
  std::string path = dir.File("large.kvd");
  HANDLE db = OpenDb(path);
  ASSERT_NE(StoreDoc(db, {{"Small", 4, kTypeText, "before"}}), 0u);
  std::vector<Item> items;
  std::size_t body = 0;  // about 24 MB
  for (int i = 0; i < 4000; ++i) {
    items.push_back({"F" + std::to_string(i), 4, kTypeText,
                     std::string(6000, static_cast<char>('a' + i % 26))});
    body += 3 + items.back().name.size() + 4 + 6000;
  }
  ASSERT_NE(StoreDoc(db, items), 0u);
  ASSERT_NE(StoreDoc(db, {{"Small", 4, kTypeText, "after the large one"}}), 0u);
  items.clear();
  ASSERT_EQ(CloseDatabase(db), kStatusOk);

  ASSERT_TRUE(engine_counted);
  db = OpenDb(path);
  std::size_t before = live;
  peak = before;
  std::vector<std::size_t> sizes;
  std::vector<std::uint8_t> last;
  STATUS s = ScanDocuments(db, [&](const storage::DocumentRow& row) -> STATUS {
    sizes.push_back(row.body.size());
    last.push_back(row.body.empty() ? 0 : row.body.back());
    return kStatusOk;
  });
  ASSERT_EQ(s, kStatusOk);
  // In order, the large one between the small ones.
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[1], body);
  EXPECT_EQ(last[0], 'e');
  EXPECT_EQ(last[1], 'a' + 3999 % 26);
  EXPECT_EQ(last[2], 'e');
  // The body once, SQLite's page cache (8 MiB) and small change.
  EXPECT_LT(peak - before, body + (std::size_t{12} << 20));
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

}  // namespace
}  // namespace client::test
