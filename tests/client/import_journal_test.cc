// The import journal over both stores: the position each commit keeps is
// the one after its last document, also when the importing process is
// killed at any moment; an all-or-nothing import is one transaction that an
// abandon, a kill or a failure leaves without trace, and that does not hold
// up a second importer on the server; an import continues its entry; a
// database without a journal takes one without its documents changing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/api.h"
#include "client/storage/pg_store.h"
#include "client/storage/sqlite_store.h"
#include "tests/testing/backend.h"
#include "tests/testing/files.h"

namespace client::test {
namespace {

using rex::testing::Backend;
using rex::testing::DatabasePlace;
using rex::testing::TempDir;
using storage::Store;

std::vector<std::uint8_t> Body(std::uint64_t i) {
  std::string text = "document " + std::to_string(i);
  return {text.begin(), text.end()};
}

ImportPosition After(std::uint64_t records) {
  ImportPosition p;
  p.records = records;
  p.bytes = records * 10;
  p.line = static_cast<std::int64_t>(records) + 1;
  p.byte = static_cast<std::int64_t>(records) * 10 + 1;
  p.hash[0] = static_cast<std::uint8_t>(records);
  return p;
}

class ImportJournal : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { REX_REQUIRE_BACKEND(GetParam()); }

  // The store of database `name`, with commits after a few documents or a
  // few milliseconds, so that an import of some hundred documents commits
  // often.
  std::unique_ptr<Store> Open(const std::string& name) {
    std::unique_ptr<Store> store;
    STATUS s;
    if (place_.server()) {
      storage::PgOptions options;
      options.batch_bytes = 200;
      options.batch_interval = std::chrono::milliseconds(3);
      s = storage::OpenPgStore(DatabasePlace::Service(), place_.Name(name), options, &store);
    } else {
      storage::SqliteOptions options;
      options.commit_documents = 7;
      options.commit_interval = std::chrono::milliseconds(3);
      options.queue_bytes = 256;
      s = storage::OpenSqliteStore(place_.Name(name), options, &store);
    }
    EXPECT_EQ(s, kStatusOk);
    return store;
  }

  // Imports documents first .. first + count - 1, giving the position
  // after each before the next document comes, as an importer does; now and
  // then it is slow to give it, so that commits by age come in between.
  // With `when_asked`, the position is given only when the store asks for
  // it, as an importer that saves the cost of computing it does.
  static void Import(Store& store, std::uint64_t first, std::uint64_t count,
                     bool when_asked = false) {
    for (std::uint64_t i = first; i < first + count; ++i) {
      std::uint64_t ticket = 0;
      ASSERT_EQ(store.InsertLater(Body(i), 1000, &ticket), kStatusOk);
      if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(4));
      if (!when_asked || store.PositionWanted()) store.MarkPosition(After(i));
    }
    if (when_asked) store.MarkPosition(After(first + count - 1));
  }

  // The bodies stored, in identifier order.
  static std::vector<std::vector<std::uint8_t>> Bodies(Store& store) {
    std::vector<std::vector<std::uint8_t>> out;
    storage::RowBatch batch;
    std::uint32_t after = 0;
    for (;;) {
      EXPECT_EQ(store.ReadBatch(after, 1000, 1 << 20, &batch), kStatusOk);
      if (batch.size() == 0) return out;
      for (std::size_t i = 0; i < batch.size(); ++i) {
        storage::DocumentRow row = batch.Row(i);
        out.emplace_back(row.body.begin(), row.body.end());
        after = row.id;
      }
    }
  }

  static std::vector<ImportEntry> Entries(Store& store) {
    std::vector<ImportEntry> entries;
    EXPECT_EQ(store.ListImports(&entries), kStatusOk);
    return entries;
  }

  // Documents first .. first + count - 1, as Import stores them.
  static std::vector<std::vector<std::uint8_t>> Expected(std::uint64_t first, std::uint64_t count) {
    std::vector<std::vector<std::uint8_t>> out;
    for (std::uint64_t i = first; i < first + count; ++i) out.push_back(Body(i));
    return out;
  }

  // Runs `work` in a child process, killed with SIGKILL after `delay`
  // unless it has ended; true when the kill came first.
  static bool RunAndKill(const std::function<void()>& work, std::chrono::microseconds delay) {
    pid_t pid = fork();
    if (pid == 0) {
      work();
      _exit(0);
    }
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
  }

  TempDir dir_;
  DatabasePlace place_{GetParam(), dir_};
};

INSTANTIATE_TEST_SUITE_P(Backends, ImportJournal, REX_BACKENDS);

// Whenever the importer dies, the entry names exactly the documents kept.
TEST_P(ImportJournal, KilledImportKeepsThePositionOfItsLastCommittedDocument) {
  std::mt19937 random(GetParam() == Backend::kLocal ? 17 : 23);
  int killed = 0;
  for (int round = 0; round < 12; ++round) {
    std::string name = "killed" + std::to_string(round);
    bool was_killed = RunAndKill(
        [&] {
          std::unique_ptr<Store> store = Open(name);
          if (store->BeginImport(0, false) != kStatusOk) _exit(2);
          Import(*store, 1, 3000, round % 2 == 1);
          store->EndImport(true, true);
          store->Close();
        },
        std::chrono::microseconds(3000 + random() % 60000));
    killed += was_killed ? 1 : 0;
    std::unique_ptr<Store> store = Open(name);
    std::vector<ImportEntry> entries = Entries(*store);
    ASSERT_LE(entries.size(), 1u);
    std::uint64_t kept = entries.empty() ? 0 : entries[0].position.records;
    if (!entries.empty()) {
      EXPECT_EQ(entries[0].position.bytes, After(kept).bytes);
      EXPECT_EQ(entries[0].position.line, After(kept).line);
      EXPECT_EQ(entries[0].position.hash[0], After(kept).hash[0]);
      EXPECT_EQ(entries[0].finished, !was_killed);
    }
    EXPECT_EQ(Bodies(*store), Expected(1, kept)) << "round " << round;
    EXPECT_EQ(store->Close(), kStatusOk);
  }
  EXPECT_GT(killed, 0);
}

// Seen from a second connection between the writes: a commit that comes
// while the importer has handed a document over but not yet said where it
// stands waits for the position, and every committed state is whole.
TEST_P(ImportJournal, EveryCommittedStateNamesItsDocuments) {
  std::unique_ptr<Store> store = Open("seen");
  std::unique_ptr<Store> reader = Open("seen");
  ASSERT_EQ(store->BeginImport(0, false), kStatusOk);
  std::size_t seen_with_documents = 0;
  std::uint64_t most_seen = 0;
  for (std::uint64_t i = 1; i <= 80; ++i) {
    const bool when_asked = i > 40;  // the second half gives positions only when asked
    std::uint64_t ticket = 0;
    ASSERT_EQ(store->InsertLater(Body(i), 1000, &ticket), kStatusOk);
    if (i % 4 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));  // past a commit by age
      std::vector<ImportEntry> entries = Entries(*reader);
      std::uint64_t kept = entries.empty() ? 0 : entries[0].position.records;
      EXPECT_EQ(Bodies(*reader), Expected(1, kept)) << "after document " << i;
      seen_with_documents += kept > 0 ? 1 : 0;
      most_seen = std::max(most_seen, kept);
    }
    if (!when_asked || store->PositionWanted()) store->MarkPosition(After(i));
  }
  store->MarkPosition(After(80));
  ASSERT_EQ(store->EndImport(true, true), kStatusOk);
  EXPECT_GT(seen_with_documents, 10u);
  EXPECT_GT(most_seen, 60u);  // commits came while positions were given only when asked
  EXPECT_EQ(Bodies(*reader), Expected(1, 80));
  EXPECT_EQ(store->Close(), kStatusOk);
  EXPECT_EQ(reader->Close(), kStatusOk);
}

TEST_P(ImportJournal, AllOrNothingLeavesNoTraceUnlessCommitted) {
  {
    std::unique_ptr<Store> store = Open("aon");
    ASSERT_EQ(store->BeginImport(0, false), kStatusOk);
    Import(*store, 1, 5);
    ASSERT_EQ(store->EndImport(true, true), kStatusOk);
    // Abandoned after many documents: more than any commit by size or age.
    ASSERT_EQ(store->BeginImport(0, true), kStatusOk);
    Import(*store, 6, 400);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(store->EndImport(false, false), kStatusOk);
    EXPECT_EQ(Bodies(*store), Expected(1, 5));
    ASSERT_EQ(Entries(*store).size(), 1u);
    ASSERT_EQ(store->Close(), kStatusOk);
  }
  // Killed in the middle.
  bool killed = RunAndKill(
      [&] {
        std::unique_ptr<Store> store = Open("aon");
        if (store->BeginImport(0, true) != kStatusOk) _exit(2);
        Import(*store, 6, 100000);
        store->EndImport(true, true);
      },
      std::chrono::milliseconds(60));
  EXPECT_TRUE(killed);
  {
    std::unique_ptr<Store> store = Open("aon");
    EXPECT_EQ(Bodies(*store), Expected(1, 5));
    EXPECT_EQ(Entries(*store).size(), 1u);
    // Committed: every document, with its entry finished.
    ASSERT_EQ(store->BeginImport(0, true), kStatusOk);
    Import(*store, 6, 300);
    ASSERT_EQ(store->EndImport(true, true), kStatusOk);
    EXPECT_EQ(Bodies(*store), Expected(1, 305));
    std::vector<ImportEntry> entries = Entries(*store);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].position.records, 305u);
    EXPECT_TRUE(entries[1].finished);
    ASSERT_EQ(store->Close(), kStatusOk);
  }
}

// The transaction of an all-or-nothing import on the server holds no lock
// that another importer of the same database waits for.
TEST_P(ImportJournal, AllOrNothingDoesNotHoldUpASecondImporterOnTheServer) {
  if (!place_.server()) GTEST_SKIP() << "a local file has one writer at a time";
  std::unique_ptr<Store> first = Open("shared");
  std::unique_ptr<Store> second = Open("shared");
  ASSERT_EQ(first->BeginImport(0, true), kStatusOk);
  Import(*first, 1, 50);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(second->BeginImport(0, false), kStatusOk);
  Import(*second, 1001, 50);
  ASSERT_EQ(second->EndImport(true, true), kStatusOk);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(first->EndImport(true, true), kStatusOk);
  std::vector<ImportEntry> entries = Entries(*second);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Bodies(*second).size(), 100u);
  EXPECT_EQ(first->Close(), kStatusOk);
  EXPECT_EQ(second->Close(), kStatusOk);
}

TEST_P(ImportJournal, AnImportContinuesItsEntryAndOneWithoutDocumentsWritesNothing) {
  std::unique_ptr<Store> store = Open("continue");
  ASSERT_EQ(store->BeginImport(0, false), kStatusOk);
  store->MarkPosition(After(3));  // records without documents
  ASSERT_EQ(store->EndImport(true, true), kStatusOk);
  EXPECT_TRUE(Entries(*store).empty());
  ASSERT_EQ(store->BeginImport(0, false), kStatusOk);
  Import(*store, 1, 20);
  ASSERT_EQ(store->EndImport(true, false), kStatusOk);
  std::vector<ImportEntry> entries = Entries(*store);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].position.records, 20u);
  EXPECT_FALSE(entries[0].finished);
  ASSERT_EQ(store->BeginImport(entries[0].id, false), kStatusOk);
  Import(*store, 21, 10);
  ASSERT_EQ(store->EndImport(true, true), kStatusOk);
  entries = Entries(*store);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].position.records, 30u);
  EXPECT_TRUE(entries[0].finished);
  EXPECT_EQ(Bodies(*store), Expected(1, 30));
  EXPECT_EQ(store->Close(), kStatusOk);
}

// The public operations: their checks, and CloseDatabase ending an import.
TEST_P(ImportJournal, PublicOperations) {
  ASSERT_EQ(InitClient(), kStatusOk);
  HANDLE db = 0;
  ASSERT_EQ(OpenDatabase(place_.Path("public").c_str(), &db), kStatusOk);
  ImportPosition p = After(1);
  EXPECT_EQ(MarkImportPosition(db, &p), kStatusInvalidArgument);  // none begun
  EXPECT_EQ(EndImport(db, 1, 1), kStatusInvalidArgument);
  EXPECT_EQ(BeginImport(db, 0, 2), kStatusInvalidArgument);
  EXPECT_EQ(BeginImport(0, 0, 0), kStatusInvalidHandle);
  ASSERT_EQ(BeginImport(db, 0, 0), kStatusOk);
  EXPECT_EQ(BeginImport(db, 0, 0), kStatusInvalidArgument);
  EXPECT_EQ(MarkImportPosition(db, nullptr), kStatusInvalidArgument);
  HANDLE doc = 0;
  ASSERT_EQ(CreateDocument(db, &doc), kStatusOk);
  ASSERT_EQ(AppendItem(doc, 0, "A", 1, kTypeText, "x", 1), kStatusOk);
  ASSERT_EQ(UpdateDocument(doc, 0), kStatusOk);
  ASSERT_EQ(CloseDocument(doc), kStatusOk);
  EXPECT_EQ(MarkImportPosition(db, &p), kStatusOk);
  ASSERT_EQ(CloseDatabase(db), kStatusOk);  // ends the import, committing it
  ASSERT_EQ(OpenDatabase(place_.Path("public").c_str(), &db), kStatusOk);
  std::vector<ImportEntry> entries(3);
  ASSERT_EQ(ListImports(db, entries), kStatusOk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].position.records, 1u);
  EXPECT_FALSE(entries[0].finished);
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
  TermClient();
}

// A file written before there was a journal: the first import adds the
// table and changes no document; one without documents adds nothing.
TEST(ImportJournalFile, AFileWithoutJournalGetsOneOnFirstImport) {
  TempDir dir;
  std::string path = dir.File("old.db");
  {
    std::unique_ptr<Store> store;
    ASSERT_EQ(storage::OpenSqliteStore(path, {}, &store), kStatusOk);
    std::uint32_t id = 0;
    ASSERT_EQ(store->Insert(Body(1), 5, &id), kStatusOk);
    ASSERT_EQ(store->BeginImport(0, false), kStatusOk);
    ASSERT_EQ(store->EndImport(true, true), kStatusOk);
    ASSERT_EQ(store->Close(), kStatusOk);
  }
  auto tables = [&] {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string out;
    sqlite3_exec(
        db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name",
        [](void* o, int, char** values, char**) {
          *static_cast<std::string*>(o) += std::string(values[0]) + " ";
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  };
  EXPECT_EQ(tables(), "documents meta ");
  std::unique_ptr<Store> store;
  ASSERT_EQ(storage::OpenSqliteStore(path, {}, &store), kStatusOk);
  ASSERT_EQ(store->BeginImport(0, false), kStatusOk);
  std::uint64_t ticket = 0;
  ASSERT_EQ(store->InsertLater(Body(2), 6, &ticket), kStatusOk);
  store->MarkPosition(After(1));
  ASSERT_EQ(store->EndImport(true, true), kStatusOk);
  std::vector<std::uint8_t> body;
  std::int64_t created = 0, modified = 0;
  ASSERT_EQ(store->Read(1, &body, &created, &modified), kStatusOk);
  EXPECT_EQ(body, Body(1));
  EXPECT_EQ(created, 5);
  ASSERT_EQ(store->Read(2, &body, &created, &modified), kStatusOk);
  EXPECT_EQ(body, Body(2));
  ASSERT_EQ(store->Close(), kStatusOk);
  EXPECT_EQ(tables(), "documents imports meta ");
}

}  // namespace
}  // namespace client::test
