// Several processes on one database file: a reader while a writer writes,
// two writers at once, the commit of a writer that stops calling, and a
// writer killed with a transaction open.
//
// Each writer is a child process made with fork() before this process
// starts any thread; it ends with _exit(0) when every call succeeded. A
// child that must stop at a known point talks to the test over a pair of
// pipes (Channel): it says where it is and waits to be let go.
//
// The commit pacing is driven, not timed: a writer child freezes the store
// clock of the test library (client/testing/clock.h) and moves it by hand,
// so that its transactions end only by count, by Close, or when it advances
// the clock past the commit interval. Each test then knows what is
// committed at each point and asserts exactly that; the only wall-clock
// limits left are hang guards.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/api.h"
#include "client/database.h"
#include "client/testing/clock.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"

namespace client::test {
namespace {

using rex::testing::Item;
using rex::testing::OpenDb;
using rex::testing::StoreDoc;
using rex::testing::LoadDoc;
using rex::testing::NumberBytes;
using rex::testing::TempDir;
using Clock = std::chrono::steady_clock;

// The library's defaults for a database opened with OpenDatabase.
constexpr int kCommitDocuments = 10000;
constexpr std::chrono::milliseconds kCommitInterval{1000};
// How long the test waits for a child before it calls the child hung.
constexpr std::chrono::seconds kHangGuard{60};

// The nine items of document number `seq` of writer `writer`.
std::vector<Item> DocItems(int writer, int seq) {
  std::vector<Item> items;
  items.push_back({"Writer", 4, kTypeNumber, NumberBytes(writer)});
  items.push_back({"Seq", 4, kTypeNumber, NumberBytes(seq)});
  for (int i = 0; i < 7; ++i)
    items.push_back({"Field" + std::to_string(i), 4, kTypeText,
                     std::string(90, static_cast<char>('a' + (seq + i) % 26))});
  return items;
}

// Stores documents 0, 1, ... until `count` are stored (or forever when
// count < 0), calling `after_each` with the database and the number after
// each one; a nonzero result of it ends the child with that result. With
// `ids`, also keeps the identifier of each as GetDocumentId gives it right
// after UpdateDocument.
int WriteDocuments(const std::string& path, int writer, int count,
                   const std::function<int(HANDLE, int)>& after_each = nullptr,
                   std::vector<std::uint32_t>* ids = nullptr) {
  HANDLE db = 0;
  if (OpenDatabase(path.c_str(), &db) != kStatusOk) return 2;
  for (int seq = 0; count < 0 || seq < count; ++seq) {
    HANDLE doc = 0;
    if (CreateDocument(db, &doc) != kStatusOk) return 3;
    for (const Item& it : DocItems(writer, seq))
      if (AppendItem(doc, it.flags, it.name.data(), static_cast<std::uint16_t>(it.name.size()),
                     it.type, it.value.data(),
                     static_cast<std::uint32_t>(it.value.size())) != kStatusOk)
        return 4;
    STATUS s = UpdateDocument(doc, 0);
    if (s != kStatusOk) return 5;
    if (ids != nullptr) {
      std::uint32_t id = 0;
      if (GetDocumentId(doc, &id) != kStatusOk || id == 0) return 8;
      ids->push_back(id);
    }
    if (CloseDocument(doc) != kStatusOk) return 6;
    if (after_each) {
      int r = after_each(db, seq);
      if (r != 0) return r;
    }
  }
  return CloseDatabase(db) == kStatusOk ? 0 : 7;
}

// In a writer child, after document `seq` of writer 0 into a database that
// was empty: reads it back (which first hands every queued document to the
// connection) and checks it is whole. The child's own connection sees its
// open transaction, so this proves the document is in it, committed or not.
int CheckOwnDocument(HANDLE db, int seq) {
  return LoadDoc(db, static_cast<std::uint32_t>(seq + 1)) == DocItems(0, seq) ? 0 : 9;
}

// A pipe each way between the test and one child. The child says where it
// is with Tell and waits with Await; the test hears it with Hear and lets
// it go with Release. Made before fork(), so both ends exist in both.
class Channel {
 public:
  Channel() {
    EXPECT_EQ(::pipe(to_child_), 0);
    EXPECT_EQ(::pipe(to_test_), 0);
  }
  ~Channel() {
    for (int fd : {to_child_[0], to_child_[1], to_test_[0], to_test_[1]}) ::close(fd);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Child side.
  void Tell(std::int64_t value) { (void)!::write(to_test_[1], &value, sizeof value); }
  void Await() {
    char c = 0;
    (void)!::read(to_child_[0], &c, 1);
  }
  // Test side: the next value the child told, or nothing when it told none
  // within `wait` (zero: only what is already there).
  std::optional<std::int64_t> Hear(std::chrono::milliseconds wait) {
    pollfd p{to_test_[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1 || (p.revents & POLLIN) == 0)
      return std::nullopt;
    std::int64_t value = 0;
    if (::read(to_test_[0], &value, sizeof value) != static_cast<ssize_t>(sizeof value))
      return std::nullopt;
    return value;
  }
  void Release() { (void)!::write(to_child_[1], "g", 1); }

 private:
  int to_child_[2] = {-1, -1};
  int to_test_[2] = {-1, -1};
};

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

// The number of committed documents, as a plain SQLite connection of its
// own sees them; -1 when it cannot read.
std::int64_t PlainCount(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(db, 10000);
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

// The writer's clock is frozen, so it commits only every kCommitDocuments
// documents and at Close: every scan must see one of those states, whole.
// It stops once with kCommitDocuments committed and more in its open
// transaction; the reader must then see exactly the committed ones.
TEST(Concurrency, ReaderSeesOnlyCommittedStatesWhileWriterWrites) {
  TempDir dir;
  std::string path = dir.File("shared.kvd");
  MakeDatabase(path);
  const int kDocs = 2 * kCommitDocuments + kCommitDocuments / 2;
  const int kPauseAfter = kCommitDocuments + 2000;  // 2000 in the open transaction
  Channel channel;
  pid_t writer = Spawn([&] {
    client::testing::FreezeClock();
    return WriteDocuments(path, 0, kDocs, [&](HANDLE db, int seq) {
      if (seq + 1 != kPauseAfter) return 0;
      int r = CheckOwnDocument(db, seq);
      channel.Tell(seq + 1);
      channel.Await();
      return r;
    });
  });
  HANDLE db = OpenDb(path);
  int scans = 0, last = 0, paused_seen = -1;
  Clock::time_point start = Clock::now();
  for (;;) {
    int status = 0;
    bool done = ::waitpid(writer, &status, WNOHANG) == writer;
    if (std::optional<std::int64_t> told = channel.Hear(std::chrono::milliseconds(0))) {
      EXPECT_EQ(*told, kPauseAfter);
      paused_seen = CheckAllWhole(db, 1)[0];
      EXPECT_GE(paused_seen, last);
      last = paused_seen;
      channel.Release();
      continue;
    }
    int seen = CheckAllWhole(db, 1)[0];
    ++scans;
    EXPECT_TRUE(seen % kCommitDocuments == 0 || seen == kDocs) << seen << " is no committed state";
    EXPECT_GE(seen, last);
    last = seen;
    if (done) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
      break;
    }
    if (Clock::now() - start > kHangGuard) {
      ADD_FAILURE() << "the writer hangs";
      ::kill(writer, SIGKILL);
      WaitExit(writer);
      break;
    }
  }
  // A partial state: what was committed, not the documents still in the
  // open transaction.
  EXPECT_EQ(paused_seen, kCommitDocuments);
  EXPECT_EQ(CheckAllWhole(db, 1)[0], kDocs);
  EXPECT_GT(scans, 1);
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

// A writer that stores one document and then makes no call: on a frozen
// clock the document stays uncommitted; once the clock is moved past the
// commit interval, the writer commits it by itself.
TEST(Concurrency, IdleWriterCommitsOnceTheCommitIntervalHasPassed) {
  TempDir dir;
  std::string path = dir.File("idle.kvd");
  MakeDatabase(path);
  Channel channel;
  pid_t writer = Spawn([&] {
    client::testing::FreezeClock();
    return WriteDocuments(path, 0, 1, [&](HANDLE db, int seq) {
      int r = CheckOwnDocument(db, seq);
      channel.Tell(1);  // stored, in the open transaction
      channel.Await();
      client::testing::AdvanceClock(kCommitInterval + std::chrono::milliseconds(1));
      channel.Tell(2);  // the interval has passed
      channel.Await();  // idle until killed
      return r;
    });
  });
  ASSERT_EQ(channel.Hear(kHangGuard), 1);
  EXPECT_EQ(PlainCount(path), 0) << "committed before the interval passed";
  channel.Release();
  ASSERT_EQ(channel.Hear(kHangGuard), 2);
  Clock::time_point start = Clock::now();
  while (PlainCount(path) < 1 && Clock::now() - start < kHangGuard)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(PlainCount(path), 1);
  ::kill(writer, SIGKILL);
  EXPECT_EQ(WaitExit(writer), 128 + SIGKILL) << "the writer failed before the kill";

  HANDLE db = OpenDb(path);
  EXPECT_EQ(LoadDoc(db, 1), DocItems(0, 0));
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

// The writer is killed while it waits with kCommitDocuments committed and
// more (read back by the writer itself) in its open transaction, whose
// rollback journal is on disk: the file comes back sound, holding exactly
// the committed documents, whole and in order.
TEST(Concurrency, KilledWriterLeavesASoundFileOfWholeDocuments) {
  TempDir dir;
  std::string path = dir.File("killed.kvd");
  MakeDatabase(path);
  const int kWritten = kCommitDocuments + 2000;
  Channel channel;
  pid_t writer = Spawn([&] {
    client::testing::FreezeClock();
    return WriteDocuments(path, 0, -1, [&](HANDLE db, int seq) {
      if (seq + 1 != kWritten) return 0;
      int r = CheckOwnDocument(db, seq);
      channel.Tell(r == 0 ? seq + 1 : -r);
      channel.Await();  // until killed
      return r;
    });
  });
  ASSERT_EQ(channel.Hear(kHangGuard), kWritten);
  EXPECT_EQ(PlainCount(path), kCommitDocuments);
  EXPECT_GT(rex::testing::ReadFile(path + "-journal").size(), 0u)
      << "no transaction with changes is open";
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
  EXPECT_EQ(CheckAllWhole(db, 1)[0], kCommitDocuments);
  // Documents are kept in order: the survivors are exactly 0 .. n-1.
  std::uint32_t expected_id = 1;
  ScanDocuments(db, [&](const storage::DocumentRow& row) -> STATUS {
    EXPECT_EQ(row.id, expected_id++);
    return 0;
  });
  // The identifiers of the documents rolled back are given again.
  EXPECT_EQ(StoreDoc(db, DocItems(0, kCommitDocuments)),
            static_cast<std::uint32_t>(kCommitDocuments + 1));
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

}  // namespace
}  // namespace client::test
