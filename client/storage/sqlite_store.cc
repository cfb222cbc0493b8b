// The SQLite store: opening and checking the file, creating a new one, the
// long write transaction and the writer thread that inserts and commits
// beside the caller, reads and batch reads, and the busy handler that waits
// while another connection makes progress.
#include "client/storage/sqlite_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "client/status.h"
#include "client/storage/sqlite_journal.h"
#include "client/storage/sqlite_status.h"
#include "client/storage/statement.h"
#include "client/testing/clock.h"

namespace client::storage {
namespace {

// steady_clock, or in the test library a clock the tests can move.
using Clock = client::testing::StoreClock;

// How long a queued document waits for more before the writer takes it.
constexpr std::chrono::milliseconds kLinger{20};

// The engine's smallest page: a database file is empty or at least this long.
constexpr off_t kSmallestDatabase = 512;

// SQLite reads some names specially (":memory:", "file:..." URIs); a relative
// path that looks like one is made plain so that it always names a file.
std::string PlainFilePath(const std::string& path) {
  if (!path.empty() && path[0] != '/' && (path[0] == ':' || path.rfind("file:", 0) == 0))
    return "./" + path;
  return path;
}

// The engine opens a database by its full path (from /, links resolved)
// and its journal by that path and "-journal", and refuses a path whose
// journal would not fit its limit of mxPathname bytes. Such a path gets a
// status that says so, rather than the engine's "cannot open", which
// reads as a missing folder. When the full path cannot be made here, the
// open goes ahead and the engine decides.
constexpr std::size_t kJournalSuffix = sizeof "-journal" - 1;

STATUS CheckPathLength(const std::string& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr || vfs->mxPathname <= static_cast<int>(kJournalSuffix)) return kStatusOk;
  std::vector<char> full(path.size() + 8192);
  // SQLITE_OK_SYMLINK, a success, says that a link was followed.
  int rc = vfs->xFullPathname(vfs, path.c_str(), static_cast<int>(full.size()), full.data());
  if ((rc & 0xFF) != SQLITE_OK) return kStatusOk;
  std::size_t length = std::strlen(full.data());
  std::size_t limit = static_cast<std::size_t>(vfs->mxPathname) - kJournalSuffix;
  if (length <= limit) return kStatusOk;
  return RegisterStatusText("The database file's full path (from /, links resolved) has " +
                            std::to_string(length) + " bytes; the database engine opens paths of " +
                            "at most " + std::to_string(limit) + " bytes");
}

// SQLite keeps a count of the memory it holds, under a global mutex, on
// every allocation and free it makes (two of each per row inserted), and
// nothing here reads it. Turned off once, before SQLite starts; once SQLite
// has started it refuses the setting, and the count simply stays on.
void StopSqliteMemoryCount() {
  static const int once = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)once;
}

// What changes on disk when another connection commits: the file's size
// and modification time, and those of its write-ahead log.
struct DiskMark {
  struct timespec db_time {};
  off_t db_size = 0;
  struct timespec wal_time {};
  off_t wal_size = 0;
  bool operator==(const DiskMark& o) const {
    return db_time.tv_sec == o.db_time.tv_sec && db_time.tv_nsec == o.db_time.tv_nsec &&
           db_size == o.db_size && wal_time.tv_sec == o.wal_time.tv_sec &&
           wal_time.tv_nsec == o.wal_time.tv_nsec && wal_size == o.wal_size;
  }
};

// A body above this size is read into the batch by ReadLargeBody, not
// copied from the column value, which SQLite holds as a whole copy of its
// own: the two are never held at once.
constexpr std::size_t kLargeBody = 1 << 20;

// Adds row `id` to `batch`, its body read through a blob handle straight
// into the batch. `step` is the batch statement standing on that row: the
// handle is opened first, in the statement's read transaction, and the
// statement is then reset, which lets go of SQLite's copy of the body before
// the batch's is made. SQLITE_ERROR when the body is not a large blob (a
// damaged file).
int ReadLargeBody(sqlite3* db, sqlite3_stmt* step, std::uint32_t id, std::int64_t created,
                  std::int64_t modified, RowBatch* batch) {
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(db, "main", "documents", "body", id, 0, &blob);
  sqlite3_reset(step);
  if (rc == SQLITE_OK) {
    auto length = static_cast<std::size_t>(sqlite3_blob_bytes(blob));
    if (length <= kLargeBody) {
      rc = SQLITE_ERROR;
    } else {
      std::span<std::uint8_t> out = batch->AddUnfilled(id, created, modified, length);
      // In pieces: the length of one read is an int.
      constexpr std::size_t kPiece = 1 << 30;
      for (std::size_t at = 0; at < length && rc == SQLITE_OK; at += kPiece)
        rc = sqlite3_blob_read(blob, out.data() + at,
                               static_cast<int>(std::min(kPiece, length - at)),
                               static_cast<int>(at));
    }
  }
  sqlite3_blob_close(blob);
  return rc;
}

// New documents handed to the writer thread: their bodies one after another
// in one buffer (kept and reused), an entry each.
struct QueuedBatch {
  struct Entry {
    std::uint64_t ticket;
    std::int64_t now_ms;
    std::size_t offset, length;
    // During an import: the position given before the document was handed
    // over, which is the one after the document before it when its stamp
    // says so.
    StampedPosition before;
  };
  std::vector<Entry> entries;
  std::vector<std::uint8_t> bytes;

  bool empty() const { return entries.empty(); }
  // What the batch holds, an entry counted as 32 bytes beside its body.
  std::size_t load() const { return bytes.size() + 32 * entries.size(); }
  void Add(std::uint64_t ticket, std::int64_t now_ms, std::span<const std::uint8_t> body,
           const StampedPosition& before) {
    entries.push_back({ticket, now_ms, bytes.size(), body.size(), before});
    bytes.insert(bytes.end(), body.begin(), body.end());
  }
  std::span<const std::uint8_t> Body(const Entry& e) const {
    return {bytes.data() + e.offset, e.length};
  }
  // Empties the batch; a buffer grown far past the cap by one large body is
  // given back.
  void Clear(std::size_t cap) {
    entries.clear();
    bytes.clear();
    if (bytes.capacity() > 2 * cap) std::vector<std::uint8_t>().swap(bytes);
  }
};

// Tickets first_ticket .. first_ticket + count - 1 were stored as documents
// first_id .. first_id + count - 1.
struct IdRun {
  std::uint64_t first_ticket;
  std::int64_t first_id;
  std::uint64_t count;
};

class SqliteStore : public Store {
 public:
  explicit SqliteStore(const SqliteOptions& options) : options_(options) {}
  ~SqliteStore() override { Close(); }

  STATUS Open(const std::string& path);

  STATUS Insert(std::span<const std::uint8_t> body, std::int64_t now_ms,
                std::uint32_t* id) override;
  STATUS InsertLater(std::span<const std::uint8_t> body, std::int64_t now_ms,
                     std::uint64_t* ticket) override;
  std::uint32_t InsertedId(std::uint64_t ticket) override;
  STATUS Update(std::uint32_t id, std::span<const std::uint8_t> body, std::int64_t now_ms) override;
  STATUS Read(std::uint32_t id, std::vector<std::uint8_t>* body, std::int64_t* created_ms,
              std::int64_t* modified_ms) override;
  STATUS ReadBatch(std::uint32_t after_id, std::size_t max_rows, std::size_t max_bytes,
                   RowBatch* batch) override;
  STATUS Close() override;
  std::uint64_t CommittedDocuments() const override {
    return committed_.load(std::memory_order_relaxed);
  }

  STATUS BeginImport(std::int64_t resume_id, bool all_or_nothing) override;
  void MarkPosition(const ImportPosition& position) override {
    std::lock_guard<std::mutex> lock(position_mu_);
    latest_.position = position;
    latest_.documents = last_ticket_;  // only the caller's thread writes it
    wanted_.store(false, std::memory_order_relaxed);
  }
  // Asked for by age (wanted_) and, so that a commit by count comes after
  // the same document as without an import, right after the document that
  // fills the transaction is handed over.
  bool PositionWanted() const override {
    return wanted_.load(std::memory_order_relaxed) ||
           last_ticket_ == full_ticket_.load(std::memory_order_relaxed);
  }
  STATUS EndImport(bool commit, bool finished) override;
  bool ImportRunning() const override { return import_running_; }
  STATUS ListImports(std::vector<ImportEntry>* entries) override;

 private:
  using Lock = std::unique_lock<std::mutex>;

  STATUS Fail(int rc) { return StatusFromSqlite(rc, db_); }
  STATUS Exec(const char* sql);
  STATUS CheckOrCreate(bool* created);
  STATUS Create();
  STATUS PrepareStatements();

  // Connection work. It runs either on the calling thread, holding mu_ while
  // the writer is idle (Drain), or on the writer thread while writer_busy_.
  STATUS BeginTxn();
  // Runs `stmt` (an insert or update taking id, time, body) in it.
  STATUS WriteRow(Statement& stmt, std::int64_t id, std::int64_t now_ms,
                  std::span<const std::uint8_t> body);
  // Commits; during an import, with the journal row at `position`.
  STATUS CommitTxn(const ImportPosition* position = nullptr, bool finished = false);
  // Counts a written row; commits after commit_documents rows or when the
  // transaction is commit_interval old. During an import the commit waits
  // until the position after the last document written is known (`next`,
  // the entry after it, may carry it), and an all-or-nothing import
  // commits only at its end.
  STATUS AfterWrite(const QueuedBatch::Entry* next = nullptr);
  bool CommitDue() const {
    return txn_documents_ >= options_.commit_documents ||
           Clock::now() - txn_start_ >= options_.commit_interval;
  }
  // The position after document `ticket`: from `next` (the entry after it)
  // or the last one given, when either is stamped with it.
  bool PositionAfter(std::uint64_t ticket, const QueuedBatch::Entry* next,
                     ImportPosition* position);
  // After a failed write: notes when SQLite has rolled the transaction back.
  void NoteRollback();
  // Inserts the entries of working_ on the writer thread, appending to
  // *runs; stops at the first failure.
  STATUS WriteBatch(std::vector<IdRun>* runs);

  // Waits until every queued document is written and the writer is idle;
  // the caller then has the connection while it holds the lock.
  void Drain(Lock& lock);
  // The frame of a write made on the calling thread (Insert, Update): the
  // queue drained, an earlier failure given, a transaction open and the
  // writer started for the commit by age; then the row counted, and the
  // writer woken, since the transaction may be new and its age counts.
  STATUS BeginDirectWrite(Lock& lock);
  STATUS EndDirectWrite();
  // Gives the failure the writer met, once, and clears it.
  STATUS TakeFailure() { return std::exchange(failed_, kStatusOk); }
  // After a rollback: a journal row first written in it is gone, and so
  // may be the table it made.
  void ForgetTxnJournal();
  void ForgetTxnTickets();
  void StartWriter();
  void WriterLoop();
  static int BusyHandler(void* self, int count);
  DiskMark Mark() const;

  SqliteOptions options_;
  std::string path_;
  sqlite3* db_ = nullptr;

  Statement begin_, commit_, rollback_, insert_, update_, read_, batch_, get_next_id_, set_next_id_,
      max_id_;

  // Connection state (see BeginTxn).
  bool in_txn_ = false;
  std::int64_t next_id_ = 1;
  int txn_documents_ = 0;
  // The documents of the commits made; the writer thread commits too.
  std::atomic<std::uint64_t> committed_{0};
  Clock::time_point txn_start_;
  std::uint64_t txn_first_ticket_ = 0;  // the first document inserted in it
  QueuedBatch working_;                 // the batch the writer is inserting
  std::uint64_t written_ticket_ = 0;    // the last document inserted

  // The import (BeginImport to EndImport). Changed by the caller only while
  // the writer is idle.
  bool import_running_ = false;
  bool all_or_nothing_ = false;
  std::uint64_t import_first_ticket_ = 0;  // the tickets after it are the import's
  std::int64_t journal_id_ = 0;            // its row, 0 until first written
  bool journal_id_in_txn_ = false;         // written first in the open transaction
  SqliteJournal journal_;
  // The last position given, written by the caller, read by the writer.
  std::mutex position_mu_;
  StampedPosition latest_;
  std::atomic<bool> wanted_{false};  // a commit waits for a position
  // The document whose write fills the open transaction (commit_documents).
  std::atomic<std::uint64_t> full_ticket_{0};
  // Busy handler state for the wait in progress.
  DiskMark busy_mark_;
  Clock::time_point busy_progress_;

  // Shared between the caller and the writer thread, under mu_.
  std::mutex mu_;
  std::condition_variable writer_wake_;  // work for the writer
  std::condition_variable caller_wake_;  // room in the queue, a batch written
  QueuedBatch queued_;                   // filled by the caller
  Clock::time_point queued_since_;       // when its first entry came
  bool writer_busy_ = false;             // the writer has the connection, mu_ released
  bool writer_waiting_ = false;
  bool flush_ = false;  // a caller waits for the queue to be written
  bool stop_ = false;
  std::uint64_t last_ticket_ = 0;  // handed out
  std::uint64_t done_ticket_ = 0;  // written or given up: every ticket up to it
  std::vector<IdRun> runs_;        // identifiers of the tickets stored
  STATUS failed_ = kStatusOk;      // a failure of the writer not yet reported
  std::thread writer_;
};

DiskMark SqliteStore::Mark() const {
  DiskMark m;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    m.db_time = st.st_mtim;
    m.db_size = st.st_size;
  }
  std::string wal = path_ + "-wal";
  if (::stat(wal.c_str(), &st) == 0) {
    m.wal_time = st.st_mtim;
    m.wal_size = st.st_size;
  }
  return m;
}

// Waits for a lock in short sleeps. It gives up only when the file has not
// changed for busy_patience: a writer that keeps committing is waited for as
// long as it runs.
int SqliteStore::BusyHandler(void* self, int count) {
  auto* s = static_cast<SqliteStore*>(self);
  Clock::time_point now = Clock::now();
  DiskMark mark = s->Mark();
  if (count == 0 || !(mark == s->busy_mark_)) {
    s->busy_mark_ = mark;
    s->busy_progress_ = now;
  } else if (now - s->busy_progress_ > s->options_.busy_patience) {
    return 0;
  }
  static constexpr int kSleepMs[] = {1, 1, 2, 2, 5, 5, 10, 10, 20};
  int n = static_cast<int>(sizeof kSleepMs / sizeof kSleepMs[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(kSleepMs[count < n ? count : n - 1]));
  return 1;
}

STATUS SqliteStore::Exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? kStatusOk : Fail(rc);
}

STATUS SqliteStore::Open(const std::string& path) {
  if (path.empty()) return kStatusNoFileName;
  path_ = PlainFilePath(path);
  struct stat st {};
  bool exists = ::stat(path_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return kStatusCannotOpen;
  // A database file is empty or holds at least one page of 512 bytes or
  // more. The engine takes a shorter file for an empty database and would
  // write over it: such a file is someone else's.
  if (exists && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < kSmallestDatabase)
    return kStatusNotADatabase;
  if (!exists && errno == ENOENT && !options_.create_if_missing) return kStatusDatabaseNotFound;
  StopSqliteMemoryCount();
  if (STATUS s = CheckPathLength(path_); s != kStatusOk) return s;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (exists ? 0 : SQLITE_OPEN_CREATE);
  int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    STATUS s = Fail(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return s;
  }
  sqlite3_busy_handler(db_, &SqliteStore::BusyHandler, this);
  bool created = false;
  STATUS s = CheckOrCreate(&created);
  // The cache is sized in bytes only now: SQLite turns a size in bytes into
  // a number of pages with the page size in force when the pragma runs, and
  // that is known only once the file's header has been read (or written).
  // Set earlier, 8 MiB of 4 KiB pages would become 128 MiB of 64 KiB pages.
  std::string cache = "PRAGMA cache_size=-" + std::to_string(options_.cache_kib);
  if (s == kStatusOk) s = Exec(cache.c_str());
  if (s == kStatusOk) s = PrepareStatements();
  if (s != kStatusOk) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  return s;
}

// Reads the header fields that mark our files; an empty file (new or of
// zero length) is made into an empty database. Nothing is written to a file
// that is not ours.
STATUS SqliteStore::CheckOrCreate(bool* created) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Statement probe;
    int rc = probe.Prepare(db_,
                           "SELECT (SELECT application_id FROM pragma_application_id),"
                           " (SELECT user_version FROM pragma_user_version),"
                           " (SELECT count(*) FROM sqlite_schema)");
    if (rc != SQLITE_OK) return Fail(rc);
    std::int64_t app_id = 0, version = 0, objects = 0;
    {
      Statement::Use use(probe);
      rc = sqlite3_step(*use);
      if (rc != SQLITE_ROW) return Fail(rc);
      app_id = sqlite3_column_int64(*use, 0);
      version = sqlite3_column_int64(*use, 1);
      objects = sqlite3_column_int64(*use, 2);
    }
    if (app_id == 0 && version == 0 && objects == 0) {
      if (attempt > 0) return kStatusNotADatabase;
      STATUS s = Create();
      if (s != kStatusOk) return s;
      *created = true;
      continue;  // check what was made (or what another process made first)
    }
    if (static_cast<std::uint32_t>(app_id) != kApplicationId) return kStatusNotADatabase;
    if (version > kFormatVersion) return kStatusUnknownVersion;
    if (version < 1) return kStatusDatabaseCorrupt;
    return kStatusOk;
  }
  return kStatusNotADatabase;
}

STATUS SqliteStore::Create() {
  // The page size takes effect only while the file is still empty.
  std::string page = "PRAGMA page_size=" + std::to_string(options_.page_size);
  STATUS s = Exec(page.c_str());
  if (s == kStatusOk && std::strcmp(options_.journal_mode, "DELETE") != 0) {
    std::string mode = std::string("PRAGMA journal_mode=") + options_.journal_mode;
    s = Exec(mode.c_str());
  }
  if (s != kStatusOk) return s;
  s = Exec("BEGIN IMMEDIATE");
  if (s != kStatusOk) return s;
  // Another process may have made the database since the check.
  Statement probe;
  int rc = probe.Prepare(db_, "SELECT count(*) FROM sqlite_schema");
  std::int64_t objects = -1;
  if (rc == SQLITE_OK) {
    Statement::Use use(probe);
    if (sqlite3_step(*use) == SQLITE_ROW) objects = sqlite3_column_int64(*use, 0);
  }
  probe.Finalize();
  if (objects == 0) {
    static constexpr char kSchema[] =
        "CREATE TABLE documents(id INTEGER PRIMARY KEY, created INTEGER NOT NULL,"
        " modified INTEGER NOT NULL, body BLOB NOT NULL);"
        "CREATE TABLE meta(key TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL) WITHOUT ROWID;"
        "INSERT INTO meta(key, value) VALUES('format_version', 1), ('next_document_id', 1);"
        "PRAGMA application_id=1380276292;"
        "PRAGMA user_version=1;";
    static_assert(kApplicationId == 1380276292 && kFormatVersion == 1);
    s = Exec(kSchema);
  }
  if (s == kStatusOk) s = Exec("COMMIT");
  if (s != kStatusOk) Exec("ROLLBACK");
  return s;
}

STATUS SqliteStore::PrepareStatements() {
  struct {
    Statement* stmt;
    const char* sql;
  } const list[] = {
      {&begin_, "BEGIN IMMEDIATE"},
      {&commit_, "COMMIT"},
      {&rollback_, "ROLLBACK"},
      {&insert_, "INSERT INTO documents(id, created, modified, body) VALUES(?1, ?2, ?2, ?3)"},
      {&update_, "UPDATE documents SET modified = ?2, body = ?3 WHERE id = ?1"},
      {&read_, "SELECT created, modified, body FROM documents WHERE id = ?1"},
      {&batch_,
       "SELECT id, created, modified, body FROM documents WHERE id > ?1 ORDER BY id LIMIT ?2"},
      {&get_next_id_, "SELECT value FROM meta WHERE key = 'next_document_id'"},
      {&set_next_id_, "UPDATE meta SET value = ?1 WHERE key = 'next_document_id'"},
      {&max_id_, "SELECT max(id) FROM documents"},
  };
  for (const auto& entry : list) {
    int rc = entry.stmt->Prepare(db_, entry.sql);
    // Our mark with tables that do not fit is a damaged database.
    if (rc != SQLITE_OK) return (rc & 0xFF) == SQLITE_ERROR ? kStatusDatabaseCorrupt : Fail(rc);
  }
  return kStatusOk;
}

void SqliteStore::NoteRollback() {
  if (in_txn_ && sqlite3_get_autocommit(db_) != 0) {
    in_txn_ = false;
    ForgetTxnJournal();
  }
}

void SqliteStore::ForgetTxnJournal() {
  if (std::exchange(journal_id_in_txn_, false)) journal_id_ = 0;
  journal_.Finalize();  // the table may have been made in it
}

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Begins the write transaction and reads the next identifier: the larger of
// the stored counter and max(id) + 1, so that another program's rows push
// it on. The write lock is held until the commit, so nobody else takes an
// identifier meanwhile.
STATUS SqliteStore::BeginTxn() {
  if (in_txn_) return kStatusOk;
  {
    Statement::Use use(begin_);
    int rc = sqlite3_step(*use);
    if (rc != SQLITE_DONE) return Fail(rc);
  }
  std::int64_t next = 1;
  int rc = SQLITE_OK;
  {
    Statement::Use use(get_next_id_);
    rc = sqlite3_step(*use);
    if (rc == SQLITE_ROW) next = sqlite3_column_int64(*use, 0);
  }
  if (rc == SQLITE_ROW) {
    Statement::Use use(max_id_);
    rc = sqlite3_step(*use);
    if (rc == SQLITE_ROW && sqlite3_column_type(*use, 0) != SQLITE_NULL)
      next = std::max<std::int64_t>(next, sqlite3_column_int64(*use, 0) + 1);
  }
  if (rc != SQLITE_ROW) {
    STATUS s = rc == SQLITE_DONE ? kStatusDatabaseCorrupt : Fail(rc);
    Statement::Use use(rollback_);
    sqlite3_step(*use);
    return s;
  }
  in_txn_ = true;
  txn_first_ticket_ = 0;
  next_id_ = std::max<std::int64_t>(next, 1);
  txn_documents_ = 0;
  txn_start_ = Clock::now();
  return kStatusOk;
}

STATUS SqliteStore::CommitTxn(const ImportPosition* position, bool finished) {
  if (!in_txn_) return kStatusOk;
  int rc;
  {
    Statement::Use use(set_next_id_);
    sqlite3_bind_int64(*use, 1, next_id_);
    rc = sqlite3_step(*use);
  }
  if (rc == SQLITE_DONE && position != nullptr) {
    bool new_row = journal_id_ == 0;
    rc = journal_.Write(db_, &journal_id_, *position, finished, NowMs());
    if (rc == SQLITE_OK) {
      if (new_row) journal_id_in_txn_ = true;
      rc = SQLITE_DONE;
    }
  }
  if (rc == SQLITE_DONE) {
    Statement::Use use(commit_);
    rc = sqlite3_step(*use);
  }
  if (rc != SQLITE_DONE) {
    STATUS s = Fail(rc);
    NoteRollback();
    return s;
  }
  in_txn_ = false;
  txn_first_ticket_ = 0;  // its documents are kept
  journal_id_in_txn_ = false;
  committed_.fetch_add(static_cast<std::uint64_t>(txn_documents_), std::memory_order_relaxed);
  return kStatusOk;
}

STATUS SqliteStore::AfterWrite(const QueuedBatch::Entry* next) {
  ++txn_documents_;
  if (!import_running_) return CommitDue() ? CommitTxn() : kStatusOk;
  if (all_or_nothing_ || !CommitDue()) return kStatusOk;
  ImportPosition position;
  if (!PositionAfter(written_ticket_, next, &position)) {
    // A later write commits: with a position given after a document still
    // to be written (the entry after that one carries it), or else with the
    // next one given, which is asked for.
    std::lock_guard<std::mutex> lock(position_mu_);
    if (latest_.documents <= written_ticket_) wanted_.store(true, std::memory_order_relaxed);
    return kStatusOk;
  }
  return CommitTxn(&position);
}

bool SqliteStore::PositionAfter(std::uint64_t ticket, const QueuedBatch::Entry* next,
                                ImportPosition* position) {
  if (next != nullptr && next->before.documents == ticket) {
    *position = next->before.position;
    return true;
  }
  std::lock_guard<std::mutex> lock(position_mu_);
  if (latest_.documents != ticket) return false;
  *position = latest_.position;
  return true;
}

STATUS SqliteStore::WriteRow(Statement& stmt, std::int64_t id, std::int64_t now_ms,
                             std::span<const std::uint8_t> body) {
  int rc;
  {
    Statement::Use use(stmt);
    sqlite3_bind_int64(*use, 1, id);
    sqlite3_bind_int64(*use, 2, now_ms);
    sqlite3_bind_blob64(*use, 3, body.empty() ? "" : static_cast<const void*>(body.data()),
                        body.size(), SQLITE_STATIC);
    rc = sqlite3_step(*use);
  }
  if (rc != SQLITE_DONE) {
    STATUS s = Fail(rc);
    NoteRollback();
    return s;
  }
  return kStatusOk;
}

STATUS SqliteStore::WriteBatch(std::vector<IdRun>* runs) {
  const std::size_t count = working_.entries.size();
  for (std::size_t i = 0; i < count; ++i) {
    const QueuedBatch::Entry& e = working_.entries[i];
    // A commit that came due waiting for the position after the last
    // document written is made once that position is known.
    if (import_running_ && !all_or_nothing_ && in_txn_ && txn_documents_ > 0 && CommitDue() &&
        e.before.documents == written_ticket_) {
      STATUS c = CommitTxn(&e.before.position);
      if (c != kStatusOk) return c;
    }
    STATUS s = BeginTxn();
    if (s != kStatusOk) return s;
    if (next_id_ > kMaxId) return kStatusNoMoreIds;
    if (txn_first_ticket_ == 0) {
      txn_first_ticket_ = e.ticket;
      full_ticket_.store(e.ticket + static_cast<std::uint64_t>(options_.commit_documents) - 1,
                         std::memory_order_relaxed);
    }
    s = WriteRow(insert_, next_id_, e.now_ms, working_.Body(e));
    if (s != kStatusOk) return s;
    if (!runs->empty() && runs->back().first_ticket + runs->back().count == e.ticket &&
        runs->back().first_id + static_cast<std::int64_t>(runs->back().count) == next_id_)
      ++runs->back().count;
    else
      runs->push_back({e.ticket, next_id_, 1});
    ++next_id_;
    written_ticket_ = e.ticket;
    s = AfterWrite(i + 1 < count ? &working_.entries[i + 1] : nullptr);
    if (s != kStatusOk) return s;
  }
  return kStatusOk;
}

// The transaction that held the documents from txn_first_ticket_ on was
// rolled back: their identifiers were not kept.
void SqliteStore::ForgetTxnTickets() {
  std::uint64_t from = std::exchange(txn_first_ticket_, 0);
  if (from == 0) return;
  while (!runs_.empty() && runs_.back().first_ticket >= from) runs_.pop_back();
  if (!runs_.empty() && runs_.back().first_ticket + runs_.back().count > from)
    runs_.back().count = from - runs_.back().first_ticket;
}

void SqliteStore::StartWriter() {
  if (!writer_.joinable()) writer_ = std::thread([this] { WriterLoop(); });
}

// The writer thread: inserts the queued documents a batch at a time and
// commits (by count, by age, and the transaction left open when no more
// come), with mu_ released while it uses the connection, so that the caller
// goes on filling the next batch meanwhile.
void SqliteStore::WriterLoop() {
  std::vector<IdRun> runs;
  Lock lock(mu_);
  for (;;) {
    Clock::time_point now = Clock::now();
    bool take =
        !queued_.empty() && (stop_ || flush_ || queued_.load() >= options_.queue_bytes / 16 ||
                             now >= queued_since_ + kLinger);
    if (take) {
      std::swap(working_, queued_);
      writer_busy_ = true;
      lock.unlock();
      runs.clear();
      STATUS s = WriteBatch(&runs);
      std::uint64_t last = working_.entries.back().ticket;
      working_.Clear(options_.queue_bytes);
      lock.lock();
      writer_busy_ = false;
      for (const IdRun& r : runs) {
        IdRun* back = runs_.empty() ? nullptr : &runs_.back();
        if (back != nullptr && back->first_ticket + back->count == r.first_ticket &&
            back->first_id + static_cast<std::int64_t>(back->count) == r.first_id)
          back->count += r.count;
        else
          runs_.push_back(r);
      }
      done_ticket_ = last;
      if (s != kStatusOk) {
        // Nothing handed over after the failure is stored: what is queued
        // is dropped, and the caller's next write or Close says so.
        if (failed_ == kStatusOk) failed_ = s;
        if (!in_txn_) ForgetTxnTickets();
        queued_.Clear(options_.queue_bytes);
        done_ticket_ = last_ticket_;
      }
      caller_wake_.notify_all();
      continue;
    }
    // During an import the commit by age waits for the position after the
    // last document written; an all-or-nothing import has none.
    bool by_age = in_txn_ && !(import_running_ && all_or_nothing_);
    ImportPosition position;
    bool position_known = !import_running_ || PositionAfter(written_ticket_, nullptr, &position);
    if (by_age && !position_known && now >= txn_start_ + options_.commit_interval)
      wanted_.store(true, std::memory_order_relaxed);
    if (by_age && position_known && now >= txn_start_ + options_.commit_interval) {
      writer_busy_ = true;
      lock.unlock();
      STATUS s = CommitTxn(import_running_ ? &position : nullptr);
      lock.lock();
      writer_busy_ = false;
      if (s != kStatusOk) {
        if (in_txn_)
          txn_start_ = Clock::now();  // still open (the lock was not free): try again later
        else if (failed_ == kStatusOk)
          failed_ = s;  // the documents of the transaction are lost: tell the next caller
        if (!in_txn_) ForgetTxnTickets();
      }
      caller_wake_.notify_all();
      continue;
    }
    if (stop_) return;
    Clock::time_point until = Clock::time_point::max();
    if (!queued_.empty()) until = queued_since_ + kLinger;
    if (by_age)
      until = std::min(until, position_known
                                  ? txn_start_ + options_.commit_interval
                                  : std::max(txn_start_ + options_.commit_interval, now + kLinger));
    writer_waiting_ = true;
    if (until == Clock::time_point::max())
      writer_wake_.wait(lock);
    else
      writer_wake_.wait_until(lock, until);
    writer_waiting_ = false;
  }
}

void SqliteStore::Drain(Lock& lock) {
  if (queued_.empty() && !writer_busy_) return;
  flush_ = true;
  writer_wake_.notify_one();
  caller_wake_.wait(lock, [this] { return queued_.empty() && !writer_busy_; });
  flush_ = false;
}

// The write transaction is begun here when the writer is idle, so that a
// file that cannot be written (read-only, locked for too long) is reported
// by this call; otherwise the writer begins it.
STATUS SqliteStore::InsertLater(std::span<const std::uint8_t> body, std::int64_t now_ms,
                                std::uint64_t* ticket) {
  *ticket = 0;
  Lock lock(mu_);
  if (db_ == nullptr) return kStatusInvalidHandle;
  if (failed_ != kStatusOk) return TakeFailure();
  if (!writer_busy_ && queued_.empty() && !in_txn_) {  // in_txn_ is the writer's while it is busy
    STATUS s = BeginTxn();
    if (s != kStatusOk) return s;
  }
  StartWriter();
  // The queue is bounded: wait while it is full (a body larger than the
  // whole cap goes alone).
  while (!queued_.empty() && queued_.load() + body.size() + 32 > options_.queue_bytes &&
         failed_ == kStatusOk) {
    if (writer_waiting_) writer_wake_.notify_one();
    caller_wake_.wait(lock);
  }
  if (failed_ != kStatusOk) return TakeFailure();
  bool first = queued_.empty();
  if (first) queued_since_ = Clock::now();
  StampedPosition before;
  if (import_running_) before = latest_;  // written by this thread only
  queued_.Add(++last_ticket_, now_ms, body, before);
  *ticket = last_ticket_;
  // The writer learns of a new batch (to wait for it no longer than
  // kLinger) and of one worth taking; not of every document.
  if (writer_waiting_ && (first || queued_.load() >= options_.queue_bytes / 16))
    writer_wake_.notify_one();
  return kStatusOk;
}

std::uint32_t SqliteStore::InsertedId(std::uint64_t ticket) {
  Lock lock(mu_);
  if (ticket == 0 || ticket > last_ticket_) return 0;
  if (ticket > done_ticket_) {
    flush_ = true;
    writer_wake_.notify_one();
    caller_wake_.wait(lock, [&] { return done_ticket_ >= ticket; });
    flush_ = false;
  }
  auto it = std::upper_bound(runs_.begin(), runs_.end(), ticket,
                             [](std::uint64_t t, const IdRun& r) { return t < r.first_ticket; });
  if (it == runs_.begin()) return 0;
  --it;
  if (ticket - it->first_ticket >= it->count) return 0;
  return static_cast<std::uint32_t>(it->first_id +
                                    static_cast<std::int64_t>(ticket - it->first_ticket));
}

// Stores at once, on the calling thread, once the queue is written.
STATUS SqliteStore::Insert(std::span<const std::uint8_t> body, std::int64_t now_ms,
                           std::uint32_t* id) {
  Lock lock(mu_);
  STATUS s = BeginDirectWrite(lock);
  if (s != kStatusOk) return s;
  if (next_id_ > kMaxId) return kStatusNoMoreIds;
  s = WriteRow(insert_, next_id_, now_ms, body);
  if (s != kStatusOk) return s;
  *id = static_cast<std::uint32_t>(next_id_++);
  return EndDirectWrite();
}

STATUS SqliteStore::Update(std::uint32_t id, std::span<const std::uint8_t> body,
                           std::int64_t now_ms) {
  Lock lock(mu_);
  STATUS s = BeginDirectWrite(lock);
  if (s != kStatusOk) return s;
  s = WriteRow(update_, id, now_ms, body);
  if (s != kStatusOk) return s;
  if (sqlite3_changes(db_) == 0) return kStatusDocumentNotFound;
  return EndDirectWrite();
}

STATUS SqliteStore::BeginDirectWrite(Lock& lock) {
  if (db_ == nullptr) return kStatusInvalidHandle;
  Drain(lock);
  if (failed_ != kStatusOk) return TakeFailure();
  STATUS s = BeginTxn();
  if (s != kStatusOk) return s;
  StartWriter();  // for the commit by age
  return kStatusOk;
}

STATUS SqliteStore::EndDirectWrite() {
  STATUS s = AfterWrite();
  if (s != kStatusOk && !in_txn_) ForgetTxnTickets();
  writer_wake_.notify_one();
  return s;
}

STATUS SqliteStore::Read(std::uint32_t id, std::vector<std::uint8_t>* body,
                         std::int64_t* created_ms, std::int64_t* modified_ms) {
  Lock lock(mu_);
  if (db_ == nullptr) return kStatusInvalidHandle;
  Drain(lock);  // the documents handed over are read back
  Statement::Use use(read_);
  sqlite3_bind_int64(*use, 1, id);
  int rc = sqlite3_step(*use);
  if (rc == SQLITE_DONE) return kStatusDocumentNotFound;
  if (rc != SQLITE_ROW) return Fail(rc);
  if (created_ms != nullptr) *created_ms = sqlite3_column_int64(*use, 0);
  if (modified_ms != nullptr) *modified_ms = sqlite3_column_int64(*use, 1);
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(*use, 2));
  int n = sqlite3_column_bytes(*use, 2);
  if (data == nullptr && n > 0) return Fail(sqlite3_errcode(db_));
  body->assign(data, data + (data == nullptr ? 0 : n));
  return kStatusOk;
}

STATUS SqliteStore::ReadBatch(std::uint32_t after_id, std::size_t max_rows, std::size_t max_bytes,
                              RowBatch* batch) {
  batch->Clear();
  Lock lock(mu_);
  if (db_ == nullptr) return kStatusInvalidHandle;
  Drain(lock);
  Statement::Use use(batch_);
  sqlite3_bind_int64(*use, 1, after_id);
  sqlite3_bind_int64(*use, 2, static_cast<std::int64_t>(max_rows));
  while (batch->byte_size() < max_bytes || batch->size() == 0) {
    int rc = sqlite3_step(*use);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      batch->Clear();
      return Fail(rc);
    }
    std::int64_t id = sqlite3_column_int64(*use, 0);
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(*use, 3));
    int n = sqlite3_column_bytes(*use, 3);
    if (id < 1 || id > kMaxId) {
      batch->Clear();
      return kStatusDatabaseCorrupt;
    }
    if (static_cast<std::size_t>(n) > kLargeBody) [[unlikely]] {
      // A large body ends its batch: the statement is reset to let go of it.
      rc = ReadLargeBody(db_, *use, static_cast<std::uint32_t>(id), sqlite3_column_int64(*use, 1),
                         sqlite3_column_int64(*use, 2), batch);
      if (rc != SQLITE_OK) {
        batch->Clear();
        return rc == SQLITE_ERROR ? kStatusDatabaseCorrupt : Fail(rc);
      }
      break;
    }
    batch->Add(static_cast<std::uint32_t>(id), sqlite3_column_int64(*use, 1),
               sqlite3_column_int64(*use, 2),
               {data, data == nullptr ? 0 : static_cast<std::size_t>(n)});
  }
  return kStatusOk;
}

STATUS SqliteStore::BeginImport(std::int64_t resume_id, bool all_or_nothing) {
  Lock lock(mu_);
  if (db_ == nullptr) return kStatusInvalidHandle;
  if (import_running_ || resume_id < 0) return kStatusInvalidArgument;
  Drain(lock);
  if (failed_ != kStatusOk) return TakeFailure();
  // What was handed over before is not the import's: it is committed first.
  STATUS s = CommitTxn();
  if (s != kStatusOk) return s;
  import_running_ = true;
  all_or_nothing_ = all_or_nothing;
  import_first_ticket_ = last_ticket_;
  journal_id_ = resume_id;
  journal_id_in_txn_ = false;
  std::lock_guard<std::mutex> position_lock(position_mu_);
  latest_ = {};
  latest_.documents = last_ticket_;
  wanted_.store(false, std::memory_order_relaxed);
  return kStatusOk;
}

STATUS SqliteStore::EndImport(bool commit, bool finished) {
  Lock lock(mu_);
  if (db_ == nullptr) return kStatusInvalidHandle;
  if (!import_running_) return kStatusInvalidArgument;
  Drain(lock);
  STATUS s = TakeFailure();
  // An import that handed over no document writes nothing.
  if (s == kStatusOk && commit && last_ticket_ > import_first_ticket_) {
    ImportPosition position = latest_.position;  // written by this thread only
    s = BeginTxn();
    if (s == kStatusOk) s = CommitTxn(&position, finished);
  }
  if ((s != kStatusOk || !commit) && in_txn_) {
    Statement::Use use(rollback_);
    sqlite3_step(*use);
    in_txn_ = false;
    ForgetTxnJournal();
  }
  if (!in_txn_) ForgetTxnTickets();
  import_running_ = false;
  all_or_nothing_ = false;
  journal_id_ = 0;
  wanted_.store(false, std::memory_order_relaxed);
  return s;
}

STATUS SqliteStore::ListImports(std::vector<ImportEntry>* entries) {
  Lock lock(mu_);
  if (db_ == nullptr) return kStatusInvalidHandle;
  Drain(lock);
  int rc = journal_.List(db_, entries);
  if (rc == SQLITE_OK) return kStatusOk;
  return rc == SQLITE_CORRUPT ? kStatusDatabaseCorrupt : Fail(rc);
}

STATUS SqliteStore::Close() {
  if (import_running_) EndImport(!all_or_nothing_, false);
  Lock lock(mu_);
  if (db_ == nullptr) return kStatusOk;
  Drain(lock);
  stop_ = true;
  writer_wake_.notify_one();
  lock.unlock();
  if (writer_.joinable()) writer_.join();
  lock.lock();
  STATUS s = TakeFailure();
  STATUS c = CommitTxn();
  if (s == kStatusOk) s = c;
  if (in_txn_) {
    Statement::Use use(rollback_);
    sqlite3_step(*use);
    in_txn_ = false;
  }
  journal_.Finalize();
  for (Statement* st : {&begin_, &commit_, &rollback_, &insert_, &update_, &read_, &batch_,
                        &get_next_id_, &set_next_id_, &max_id_})
    st->Finalize();
  sqlite3_close_v2(db_);
  db_ = nullptr;
  return s;
}

}  // namespace

STATUS OpenSqliteStore(const std::string& path, const SqliteOptions& options,
                       std::unique_ptr<Store>* store) {
  auto s = std::make_unique<SqliteStore>(options);
  STATUS status = s->Open(path);
  if (status != kStatusOk) return status;
  *store = std::move(s);
  return kStatusOk;
}

}  // namespace client::storage
