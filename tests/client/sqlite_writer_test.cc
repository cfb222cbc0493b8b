// The SQLite store's writer thread: documents handed over are stored in
// order with rising identifiers whatever the size of the queue, a document
// stored twice at once is updated, and a storage failure met by the writer
// is reported later while nothing handed over after it is stored; with the
// writer idle, the caller's own call reports a lock it cannot get.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/api.h"
#include "client/storage/sqlite_store.h"
#include "tests/client/failing_vfs.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"

namespace client::test {
namespace {

using rex::testing::Item;
using rex::testing::OpenDb;
using rex::testing::StoreDoc;
using rex::testing::LoadDoc;
using rex::testing::TempDir;
using storage::OpenSqliteStore;
using storage::RowBatch;
using storage::SqliteOptions;
using storage::Store;

std::vector<std::uint8_t> Body(int i) {
  // Bodies of different sizes, some larger than the smaller queues.
  return std::vector<std::uint8_t>(static_cast<std::size_t>(1 + (i * 37) % 700),
                                   static_cast<std::uint8_t>(i));
}

// Every document of the file, in identifier order.
std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> ReadAll(const std::string& path) {
  std::unique_ptr<Store> store;
  EXPECT_EQ(OpenSqliteStore(path, SqliteOptions{}, &store), kStatusOk);
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> all;
  RowBatch batch;
  std::uint32_t after = 0;
  while (store->ReadBatch(after, 100, 1 << 20, &batch) == kStatusOk && batch.size() > 0) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      storage::DocumentRow row = batch.Row(i);
      all.push_back({row.id, {row.body.begin(), row.body.end()}});
      after = row.id;
    }
  }
  EXPECT_EQ(store->Close(), kStatusOk);
  return all;
}

TEST(SqliteWriter, EveryQueueSizeStoresInOrderWithRisingIdentifiers) {
  // 1 byte: every document waits for the one before; 2000: a few at a time.
  for (std::size_t queue : {std::size_t{1}, std::size_t{2000}, SqliteOptions{}.queue_bytes}) {
    SCOPED_TRACE(queue);
    TempDir dir;
    std::string path = dir.File("q.kvd");
    SqliteOptions options;
    options.queue_bytes = queue;
    options.commit_documents = 7;
    std::unique_ptr<Store> store;
    ASSERT_EQ(OpenSqliteStore(path, options, &store), kStatusOk);
    const int kDocs = 300;
    std::vector<std::uint64_t> tickets;
    for (int i = 0; i < kDocs; ++i) {
      std::uint64_t t = 0;
      ASSERT_EQ(store->InsertLater(Body(i), 1000 + i, &t), kStatusOk);
      tickets.push_back(t);
      // Asked at once now and then, and for the others in reverse below.
      if (i % 50 == 0) {
        EXPECT_EQ(store->InsertedId(t), static_cast<std::uint32_t>(i + 1));
      }
    }
    for (int i = kDocs - 1; i >= 0; --i)
      EXPECT_EQ(store->InsertedId(tickets[i]), static_cast<std::uint32_t>(i + 1));
    // A read sees every document handed over, committed or not.
    std::vector<std::uint8_t> body;
    std::int64_t created = 0;
    ASSERT_EQ(store->Read(kDocs, &body, &created, nullptr), kStatusOk);
    EXPECT_EQ(body, Body(kDocs - 1));
    EXPECT_EQ(created, 1000 + kDocs - 1);
    ASSERT_EQ(store->Close(), kStatusOk);
    auto all = ReadAll(path);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kDocs));
    for (int i = 0; i < kDocs; ++i) {
      EXPECT_EQ(all[i].first, static_cast<std::uint32_t>(i + 1));
      EXPECT_EQ(all[i].second, Body(i)) << i;
    }
  }
}

// UpdateDocument twice on a new document: the second replaces the first,
// also while the first may not be written yet.
TEST(SqliteWriter, NewDocumentStoredTwiceIsOneDocument) {
  TempDir dir;
  HANDLE db = OpenDb(dir.File("twice.kvd"));
  HANDLE doc = 0;
  ASSERT_EQ(CreateDocument(db, &doc), kStatusOk);
  ASSERT_EQ(AppendItem(doc, 4, "A", 1, kTypeText, "a", 1), kStatusOk);
  ASSERT_EQ(UpdateDocument(doc, 0), kStatusOk);
  ASSERT_EQ(AppendItem(doc, 4, "B", 1, kTypeText, "b", 1), kStatusOk);
  ASSERT_EQ(UpdateDocument(doc, 0), kStatusOk);
  std::uint32_t id = 0;
  EXPECT_EQ(GetDocumentId(doc, &id), kStatusOk);
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(CloseDocument(doc), kStatusOk);
  EXPECT_EQ(StoreDoc(db, {{"C", 4, kTypeText, "c"}}), 2u);
  std::vector<Item> expected = {{"A", 4, kTypeText, "a"}, {"B", 4, kTypeText, "b"}};
  EXPECT_EQ(LoadDoc(db, 1), expected);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

// The writer's second commit fails (its sync of the file). The failure is
// given by a later call; the first commit's documents stay, and none handed
// over after the failure is stored.
TEST(SqliteWriter, FailedCommitIsReportedLaterAndNothingAfterItIsStored) {
  TempDir dir;
  std::string path = dir.File("fail.kvd");
  ASSERT_EQ(ReadAll(path).size(), 0u);  // made before the failing syncs count
  SqliteOptions options;
  options.commit_documents = 10;
  const int kDocs = 40;
  std::vector<std::uint64_t> tickets;
  STATUS failure = kStatusOk;
  {
    FailingVfs vfs(2);
    std::unique_ptr<Store> store;
    ASSERT_EQ(OpenSqliteStore(path, options, &store), kStatusOk);
    for (int i = 0; i < kDocs && failure == kStatusOk; ++i) {
      std::uint64_t t = 0;
      failure = store->InsertLater(Body(i), i, &t);
      if (failure == kStatusOk) tickets.push_back(t);
    }
    if (failure == kStatusOk) failure = store->Close();
    EXPECT_EQ(failure, kStatusIoError);
    // The identifiers say which documents are stored.
    for (std::size_t i = 0; i < tickets.size(); ++i)
      EXPECT_EQ(store->InsertedId(tickets[i]), i < 10 ? i + 1 : 0u) << i;
    EXPECT_EQ(store->Close(), kStatusOk);
    EXPECT_GE(vfs.syncs(), 2);
  }
  auto all = ReadAll(path);
  ASSERT_EQ(all.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(all[i].second, Body(i));
  // The store goes on after the failure: the next document follows them.
  std::unique_ptr<Store> store;
  ASSERT_EQ(OpenSqliteStore(path, options, &store), kStatusOk);
  std::uint32_t id = 0;
  EXPECT_EQ(store->Insert(Body(99), 0, &id), kStatusOk);
  EXPECT_EQ(id, 11u);
  EXPECT_EQ(store->Close(), kStatusOk);
}

// With nothing queued, the call that hands over a document begins the
// transaction itself: a lock it cannot get is reported by that call.
TEST(SqliteWriter, LockNotGotIsReportedByTheCallWhenTheWriterIsIdle) {
  TempDir dir;
  std::string path = dir.File("locked.kvd");
  ASSERT_EQ(ReadAll(path).size(), 0u);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  SqliteOptions options;
  options.busy_patience = std::chrono::milliseconds(50);
  std::unique_ptr<Store> store;
  ASSERT_EQ(OpenSqliteStore(path, options, &store), kStatusOk);
  std::uint64_t ticket = 7;
  EXPECT_EQ(store->InsertLater(Body(0), 0, &ticket), kStatusDatabaseBusy);
  EXPECT_EQ(ticket, 0u);
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_EQ(store->InsertLater(Body(1), 0, &ticket), kStatusOk);
  EXPECT_EQ(store->InsertedId(ticket), 1u);
  EXPECT_EQ(store->Close(), kStatusOk);
  auto all = ReadAll(path);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].second, Body(1));
}

}  // namespace
}  // namespace client::test
