// Several processes on one database file: a reader while a writer writes,
// two writers at once, the commit of a writer that stops calling, and a
// writer killed in the middle of its work.
//
// Each writer is a child process made with fork() before this process
// starts any thread; it ends with _exit(0) when every call succeeded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/api.h"
#include "client/database.h"
#include "tests/client/db_helpers.h"
#include "tests/testing/files.h"

namespace client::test {
namespace {

using rex::testing::TempDir;
using Clock = std::chrono::steady_clock;

// The nine items of document number `seq` of writer `writer`.
std::vector<Item> DocItems(int writer, int seq) {
  std::vector<Item> items;
  items.push_back({"Writer", kTypeNumber, 4, NumberBytes(writer)});
  items.push_back({"Seq", kTypeNumber, 4, NumberBytes(seq)});
  for (int i = 0; i < 7; ++i)
    items.push_back({"Field" + std::to_string(i), kTypeText, 4,
                     std::string(90, static_cast<char>('a' + (seq + i) % 26))});
  return items;
}

// Stores documents 0, 1, ... until `count` are stored (or forever when
// count < 0), calling `after_each` after each one. With `ids`, also keeps
// the identifier of each as GetDocumentId gives it right after
// UpdateDocument.
int WriteDocuments(const std::string& path, int writer, int count,
                   const std::function<void(int)>& after_each = nullptr,
                   std::vector<std::uint32_t>* ids = nullptr) {
  HANDLE db = 0;
  if (OpenDatabase(path.c_str(), &db) != kStatusOk) return 2;
  for (int seq = 0; count < 0 || seq < count; ++seq) {
    HANDLE doc = 0;
    if (CreateDocument(db, &doc) != kStatusOk) return 3;
    for (const Item& it : DocItems(writer, seq))
      if (AppendItem(doc, it.flags, it.name.data(), static_cast<std::uint16_t>(it.name.size()),
                     it.type, it.value.data(), static_cast<std::uint32_t>(it.value.size())) !=
          kStatusOk)
        return 4;
    STATUS s = UpdateDocument(doc, 0);
    if (s != kStatusOk) return 5;
    if (ids != nullptr) {
      std::uint32_t id = 0;
      if (GetDocumentId(doc, &id) != kStatusOk || id == 0) return 8;
      ids->push_back(id);
    }
    if (CloseDocument(doc) != kStatusOk) return 6;
    if (after_each) after_each(seq);
  }
  return CloseDatabase(db) == kStatusOk ? 0 : 7;
}

pid_t Spawn(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void MakeDatabase(const std::string& path) {
  HANDLE db = OpenDb(path);
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
}

std::int64_t PlainCount(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* st = nullptr;
  std::int64_t n = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM documents", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// Checks every stored document is one of DocItems, whole; returns how many
// documents each writer has, by writer.
std::vector<int> CheckAllWhole(HANDLE db, int writers) {
  std::vector<int> per_writer(writers, 0);
  STATUS s = ScanDocuments(db, [&](const storage::DocumentRow& row) -> STATUS {
    std::vector<Item> items = LoadDoc(db, row.id);
    if (items.size() != 9) {
      ADD_FAILURE() << "document " << row.id << " has " << items.size() << " items";
      return 1;
    }
    double writer = 0, seq = 0;
    std::memcpy(&writer, items[0].value.data(), 8);
    std::memcpy(&seq, items[1].value.data(), 8);
    EXPECT_EQ(items, DocItems(static_cast<int>(writer), static_cast<int>(seq))) << row.id;
    if (writer >= 0 && writer < writers) ++per_writer[static_cast<int>(writer)];
    return kStatusOk;
  });
  EXPECT_EQ(s, kStatusOk);
  return per_writer;
}

TEST(Concurrency, ReaderSeesCommittedDocumentsWhileWriterWrites) {
  TempDir dir;
  std::string path = dir.File("shared.kvd");
  MakeDatabase(path);
  const int kDocs = 25000;  // three commits by count at least
  pid_t writer = Spawn([&] { return WriteDocuments(path, 0, kDocs); });
  HANDLE db = OpenDb(path);
  int scans = 0, last = 0;
  bool growing = false;
  for (;;) {
    int status = 0;
    bool done = ::waitpid(writer, &status, WNOHANG) == writer;
    std::vector<int> seen = CheckAllWhole(db, 1);
    if (seen[0] > last && last > 0) growing = true;
    EXPECT_GE(seen[0], last);
    last = seen[0];
    ++scans;
    if (done) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
      break;
    }
  }
  EXPECT_EQ(CheckAllWhole(db, 1)[0], kDocs);
  EXPECT_GT(scans, 1);
  EXPECT_TRUE(growing || last == kDocs);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

// Both succeed; each one's identifiers, as GetDocumentId gave them, rise
// and name that writer's documents.
TEST(Concurrency, TwoWritersWaitForEachOther) {
  TempDir dir;
  std::string path = dir.File("two.kvd");
  MakeDatabase(path);
  const int kDocs = 12000;
  auto writer = [&](int w) {
    return Spawn([&, w] {
      std::vector<std::uint32_t> ids;
      int r = WriteDocuments(path, w, kDocs, nullptr, &ids);
      rex::testing::WriteFile(
          dir.File("ids" + std::to_string(w)),
          std::string(reinterpret_cast<const char*>(ids.data()), ids.size() * sizeof ids[0]));
      return r;
    });
  };
  pid_t a = writer(0);
  pid_t b = writer(1);
  EXPECT_EQ(WaitExit(a), 0);
  EXPECT_EQ(WaitExit(b), 0);
  HANDLE db = OpenDb(path);
  EXPECT_EQ(CheckAllWhole(db, 2), (std::vector<int>{kDocs, kDocs}));
  for (int w = 0; w < 2; ++w) {
    std::string bytes = rex::testing::ReadFile(dir.File("ids" + std::to_string(w)));
    ASSERT_EQ(bytes.size(), kDocs * sizeof(std::uint32_t));
    std::vector<std::uint32_t> ids(kDocs);
    std::memcpy(ids.data(), bytes.data(), bytes.size());
    for (int seq = 0; seq < kDocs; ++seq) {
      if (seq > 0) {
        EXPECT_LT(ids[seq - 1], ids[seq]);
      }
      EXPECT_EQ(LoadDoc(db, ids[seq]), DocItems(w, seq)) << w << " " << seq;
    }
  }
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

// A writer that stores one document and then makes no call for a while
// still has it committed within about a second.
TEST(Concurrency, IdleWriterCommitsWithinASecond) {
  TempDir dir;
  std::string path = dir.File("idle.kvd");
  MakeDatabase(path);
  pid_t writer = Spawn([&] {
    return WriteDocuments(path, 0, 1, [](int) { std::this_thread::sleep_for(std::chrono::seconds(5)); });
  });
  Clock::time_point start = Clock::now();
  while (PlainCount(path) < 1 && Clock::now() - start < std::chrono::seconds(4))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(PlainCount(path), 1);
  EXPECT_LT(waited, 3.0);
  ::kill(writer, SIGKILL);
  WaitExit(writer);
}

TEST(Concurrency, KilledWriterLeavesASoundFileOfWholeDocuments) {
  TempDir dir;
  std::string path = dir.File("killed.kvd");
  MakeDatabase(path);
  pid_t writer = Spawn([&] { return WriteDocuments(path, 0, -1); });
  Clock::time_point start = Clock::now();
  while (PlainCount(path) < 10000 && Clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(350));  // in the middle of a transaction
  ::kill(writer, SIGKILL);
  EXPECT_EQ(WaitExit(writer), 128 + SIGKILL);

  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(plain, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(plain);

  HANDLE db = OpenDb(path);
  std::vector<int> seen = CheckAllWhole(db, 1);
  EXPECT_GE(seen[0], 10000);
  // Documents are kept in order: the survivors are exactly 0 .. n-1.
  std::uint32_t expected_id = 1;
  ScanDocuments(db, [&](const storage::DocumentRow& row) -> STATUS {
    EXPECT_EQ(row.id, expected_id++);
    return 0;
  });
  EXPECT_EQ(StoreDoc(db, DocItems(0, seen[0])), static_cast<std::uint32_t>(seen[0] + 1));
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

}  // namespace
}  // namespace client::test
