// The server store: write batches over binary COPY, identifier blocks, the
// streaming ordered read with its retry, and the cancelling of a stream
// that another call interrupts.
#include "client/storage/pg_store.h"

#include <libpq-fe.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "client/storage/pg_connect.h"
#include "client/storage/pg_copy.h"
#include "client/storage/pg_journal.h"
#include "client/storage/pg_schema.h"
#include "client/storage/pg_status.h"
#include "client/storage/pg_wait.h"
#include "client/testing/clock.h"

namespace client::storage {
namespace {

using namespace pg;
// steady_clock, or in the test library a clock the tests can move.
using Clock = client::testing::StoreClock;

// A bytea value holds less than 1 GiB.
constexpr std::size_t kMaxBody = (std::size_t{1} << 30) - 4096;
// A COPY open while the program waits for its input counts that wait
// against a server's statement_timeout. So unless the input keeps up, rows
// are made in memory and sent as one COPY, handed whole to the kernel and
// ended at once, when at least kChunkBytes of them are ready and the server
// has stored the COPY before (or when the batch ends): the server stores
// one chunk while the next is made, which grows while it is busy (up to the
// batch). Whether the server is done is looked at each time kSendBytes
// more are made. Input that keeps up (the batch before filled its bytes
// within its interval) streams instead into one open COPY a batch,
// kSendBytes at a time, which is faster: the server never waits for a
// chunk boundary. (Measured on
// 200,000 documents: chunks took 1.1 to 1.5 times the streaming's time.)
constexpr std::size_t kChunkBytes = 64 * 1024;
// A chunk waits for the server past this size no longer (the memory bound
// where no batch ends, in an all-or-nothing import).
constexpr std::size_t kMaxChunkBytes = 4 << 20;
// A chunk goes to libpq in messages of this size (measured best among 8 to
// 256 KiB).
constexpr std::size_t kSendBytes = 32 * 1024;
// The send buffer asked for on a Unix socket, where the kernel's default
// (about 200 KiB) holds only a millisecond or so of the server's work: a
// larger one lets the server go on reading while the client makes the next
// rows and ends a batch, instead of waiting for them (measured: the import
// of 200,000 documents 0.3 to 0.5 s faster with 1 or 2 MiB, no gain with
// 4). TCP keeps the kernel's own tuning.
constexpr int kUnixSendBuffer = 2 << 20;
constexpr int kMaxBlocksPerFetch = 32;
// A read gives at most this many bytes of bodies at a time (and at least
// one row), far less than the socket holds, so that the server goes on
// sending while the caller works through a batch (measured best among 8 to
// 128 KiB).
constexpr std::size_t kReadBytes = 16 * 1024;

constexpr Oid kInt8Oid = 20;
constexpr Oid kByteaOid = 17;
constexpr Oid kTimestamptzOid = 1184;

// A binary query result's int8 or timestamptz.
std::int64_t ResultInt64(const PGresult* r, int row, int column) {
  return GetBigEndian64(reinterpret_cast<const std::uint8_t*>(PQgetvalue(r, row, column)));
}

// Widens the send buffer of a Unix socket; a refusal only costs speed.
void WidenSendBuffer(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.ss_family != AF_UNIX)
    return;
  int size = 0;
  socklen_t size_length = sizeof size;
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &size_length) == 0 && size >= kUnixSendBuffer)
    return;
  size = kUnixSendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

class PgStore : public Store {
 public:
  explicit PgStore(const PgOptions& options) : options_(options) {}
  ~PgStore() override { Close(); }

  STATUS Open(const std::string& server, const std::string& name);

  STATUS Insert(std::span<const std::uint8_t> body, std::int64_t now_ms,
                std::uint32_t* id) override;
  STATUS Update(std::uint32_t id, std::span<const std::uint8_t> body, std::int64_t now_ms) override;
  STATUS Read(std::uint32_t id, std::vector<std::uint8_t>* body, std::int64_t* created_ms,
              std::int64_t* modified_ms) override;
  STATUS ReadBatch(std::uint32_t after_id, std::size_t max_rows, std::size_t max_bytes,
                   RowBatch* batch) override;
  STATUS Close() override;
  std::uint64_t CommittedDocuments() const override { return committed_; }

  STATUS BeginImport(std::int64_t resume_id, bool all_or_nothing) override;
  void MarkPosition(const ImportPosition& position) override {
    latest_.position = position;
    latest_.documents = handed_;
    wanted_ = false;
  }
  bool PositionWanted() const override { return wanted_; }
  STATUS EndImport(bool commit, bool finished) override;
  bool ImportRunning() const override { return import_running_; }
  STATUS ListImports(std::vector<ImportEntry>* entries) override;

 private:
  // kIdle: no transaction; kTxn: a write batch's transaction (its last
  // COPY's result may be still to come: copy_pending_); kCopyOut: a read
  // stream (no transaction).
  enum class Mode { kIdle, kTxn, kCopyOut };

  PGconn* conn() const { return conn_.get(); }
  STATUS Usable() const { return conn_ == nullptr ? kStatusInvalidHandle : broken_; }
  // The status of a failed statement; a lost connection makes the store broken.
  STATUS Failed(const PGresult* result);
  bool Command(const char* sql, STATUS* status);
  // `status`, or the lost connection's, which makes the store broken.
  STATUS NoteLost(STATUS status) {
    return PQstatus(conn()) == CONNECTION_BAD ? Failed(nullptr) : status;
  }

  STATUS BeginBatch();
  // Sends the rows made so far as one COPY (started if need be), and ends it.
  STATUS SendChunk();
  // Sends the rows made so far into the batch's open COPY (started if need be).
  STATUS StreamRows();
  STATUS StartCopy();
  STATUS PutRows();
  // True unless the COPY sent last is still being stored (never waits).
  bool CopyStored();
  // Reads the result of the COPY sent last.
  STATUS FinishCopy();
  STATUS CopyFailure();
  // Commits the batch; during an import with its journal row, when the
  // position after its last document is known (`finished` goes in it).
  STATUS CommitBatch(bool finished = false);
  bool BatchDue() const {
    return batch_bytes_ >= options_.batch_bytes ||
           Clock::now() - batch_start_ >= options_.batch_interval;
  }
  // Rolls the running batch back and returns `status`.
  STATUS FailBatch(STATUS status);
  // Sends the rows made so far and waits for them to be stored (in the
  // batch's transaction), so that a statement can run and see them.
  STATUS ToStatement();
  STATUS AfterWrite(std::size_t bytes);
  STATUS ReserveIds();

  STATUS StartStream(std::uint32_t after, bool* retryable);
  STATUS StreamRow(CopyRow* row, bool* end, bool* retryable);
  STATUS FinishStream(bool* retryable);
  STATUS EndStream();
  void FreeMessage();

  PgOptions options_;
  Connection conn_;
  CatalogEntry entry_;
  std::string copy_in_sql_, update_sql_, read_sql_, reserve_sql_;
  Mode mode_ = Mode::kIdle;
  STATUS broken_ = kStatusOk;

  // Write batch.
  std::vector<std::uint8_t> out_;  // the COPY header and rows not yet sent
  bool copy_open_ = false;         // a COPY is started and not ended
  bool streaming_ = false;         // the input keeps up: rows stream into an open COPY
  bool copy_pending_ = false;      // a COPY was sent whole, its result is still to come
  std::size_t checked_at_ = 0;     // the size of out_ when CopyStored last looked
  std::size_t batch_bytes_ = 0;
  std::size_t batch_documents_ = 0;
  std::uint64_t committed_ = 0;  // the documents of the batches committed
  Clock::time_point batch_start_;
  STATUS lost_ = kStatusOk;  // the failure that lost a batch's documents
  std::deque<std::pair<std::int64_t, std::int64_t>> ids_;  // reserved, first..last
  int blocks_per_fetch_ = 1;

  // The import (BeginImport to EndImport): its journal row is written in
  // each commit, with the position given after the last document sent.
  bool import_running_ = false;
  bool all_or_nothing_ = false;
  bool journal_ready_ = false;  // the journal table is known to exist
  std::string journal_table_;
  std::int64_t journal_id_ = 0;     // the import's row, 0 until first written
  bool journal_id_in_txn_ = false;  // written first in the running batch
  std::uint64_t handed_ = 0;        // documents handed over during imports
  std::uint64_t import_first_ = 0;  // handed_ when the import began
  StampedPosition latest_;
  bool wanted_ = false;  // a commit waits for a position

  // Read stream.
  CopyDecoder decoder_;
  char* message_ = nullptr;
  std::uint32_t stream_last_ = 0;
  std::uint32_t scan_last_ = 0;  // the last row the previous ReadBatch gave
  int scan_retries_ = 0;
  // A damaged row met after rows that a ReadBatch gave: the next ReadBatch
  // of the scan reports it.
  bool damaged_next_ = false;
};

STATUS PgStore::Failed(const PGresult* result) {
  STATUS s = StatusFromResult(conn(), result);
  if (PQstatus(conn()) == CONNECTION_BAD) {
    broken_ = kStatusServerConnectionLost;
    mode_ = Mode::kIdle;
    return broken_;
  }
  return s;
}

bool PgStore::Command(const char* sql, STATUS* status) {
  Result r = Exec(conn(), sql);
  if (r != nullptr && PQresultStatus(r.get()) == PGRES_COMMAND_OK) return true;
  *status = Failed(r.get());
  return false;
}

STATUS PgStore::Open(const std::string& server, const std::string& name) {
  STATUS s = Connect(server, &conn_);
  if (s != kStatusOk) return s;
  s = OpenCatalogEntry(conn(), name, options_.create_if_missing, &entry_);
  if (s != kStatusOk) {
    conn_.reset();
    return s;
  }
  WidenSendBuffer(PQsocket(conn()));
  copy_in_sql_ =
      "COPY " + entry_.table + " (id, created, modified, body) FROM STDIN (FORMAT binary)";
  update_sql_ = "UPDATE " + entry_.table + " SET modified = $2, body = $3 WHERE id = $1";
  read_sql_ = "SELECT created, modified, body FROM " + entry_.table + " WHERE id = $1";
  reserve_sql_ = "SELECT b, EXISTS (SELECT 1 FROM " + entry_.table +
                 " WHERE id BETWEEN b AND b + " + std::to_string(entry_.id_block - 1) +
                 ") FROM (SELECT nextval('" + entry_.sequence +
                 "') AS b FROM generate_series(1, $1)) blocks ORDER BY b";
  return kStatusOk;
}

STATUS PgStore::BeginBatch() {
  STATUS s = kStatusOk;
  if (!Command("BEGIN", &s)) return s;
  mode_ = Mode::kTxn;
  return kStatusOk;
}

STATUS PgStore::StartCopy() {
  if (copy_open_) return kStatusOk;
  STATUS s = FinishCopy();
  if (s != kStatusOk) return FailBatch(s);
  if (mode_ == Mode::kIdle && (s = BeginBatch()) != kStatusOk) return FailBatch(s);
  Result r = Exec(conn(), copy_in_sql_.c_str());
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_COPY_IN) return FailBatch(Failed(r.get()));
  copy_open_ = true;
  return kStatusOk;
}

STATUS PgStore::PutRows() {
  // With its 5-byte message head a piece is one whole write of kSendBytes
  // (libpq writes whole 8 KiB units at once, and the flush then has none left).
  constexpr std::size_t kPiece = kSendBytes - 5;
  for (std::size_t at = 0; at < out_.size(); at += kPiece) {
    int size = static_cast<int>(std::min(kPiece, out_.size() - at));
    if (PutCopyData(conn(), reinterpret_cast<const char*>(out_.data() + at), size) != 1)
      return FailBatch(CopyFailure());
  }
  out_.clear();
  return kStatusOk;
}

STATUS PgStore::StreamRows() {
  STATUS s = StartCopy();
  return s == kStatusOk ? PutRows() : s;
}

STATUS PgStore::SendChunk() {
  if (out_.empty() && !copy_open_) return kStatusOk;
  STATUS s = StartCopy();
  if (s != kStatusOk) return s;
  AppendCopyTrailer(&out_);
  if ((s = PutRows()) != kStatusOk) return s;
  if (PutCopyEnd(conn(), nullptr) != 1) return FailBatch(CopyFailure());
  copy_open_ = false;
  copy_pending_ = true;
  checked_at_ = 0;
  return kStatusOk;
}

bool PgStore::CopyStored() {
  if (!copy_pending_) return true;
  if (out_.size() < checked_at_ + kSendBytes) return false;
  checked_at_ = out_.size();
  // A failed read leaves the failure to FinishCopy.
  return PQconsumeInput(conn()) == 0 || PQisBusy(conn()) == 0;
}

STATUS PgStore::FinishCopy() {
  if (!copy_pending_) return kStatusOk;
  copy_pending_ = false;
  Result r = GetResult(conn());
  STATUS s = kStatusOk;
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK) s = Failed(r.get());
  while (GetResult(conn()) != nullptr) {
  }
  return s;
}

// After a failed PutCopyData or PutCopyEnd: the server's error, or a lost
// connection.
STATUS PgStore::CopyFailure() {
  if (PQstatus(conn()) == CONNECTION_BAD) return Failed(nullptr);
  STATUS s = kStatusOk;
  // Bounded: a COPY that cannot be ended keeps giving its COPY_IN result.
  for (int i = 0; i < 8; ++i) {
    Result r = GetResult(conn());
    if (r == nullptr) break;
    ExecStatusType state = PQresultStatus(r.get());
    if (state == PGRES_COPY_IN) {
      if (PutCopyEnd(conn(), "batch abandoned") != 1) break;
      continue;
    }
    if (s == kStatusOk && state != PGRES_COMMAND_OK) s = Failed(r.get());
  }
  copy_open_ = false;
  if (PQstatus(conn()) == CONNECTION_BAD) return Failed(nullptr);
  return s != kStatusOk ? s : kStatusDatabaseError;
}

STATUS PgStore::FailBatch(STATUS status) {
  out_.clear();
  // Documents of the batch are lost: Close says so even when the call that
  // met the failure was a read.
  if (batch_documents_ > 0 && lost_ == kStatusOk) lost_ = status;
  batch_documents_ = 0;
  batch_bytes_ = 0;
  copy_pending_ = false;
  if (std::exchange(journal_id_in_txn_, false)) journal_id_ = 0;
  if (broken_ == kStatusOk && PQstatus(conn()) != CONNECTION_BAD) {
    // A COPY still being sent is ended with an error, so that nothing of it is kept.
    if (copy_open_) PutCopyEnd(conn(), "batch abandoned");
    for (int i = 0; i < 8; ++i) {
      Result r = GetResult(conn());
      if (r == nullptr) break;
      if (PQresultStatus(r.get()) == PGRES_COPY_IN && PutCopyEnd(conn(), "batch abandoned") != 1)
        break;
    }
    if (PQtransactionStatus(conn()) != PQTRANS_IDLE) {
      Result r = Exec(conn(), "ROLLBACK");
    }
    if (PQstatus(conn()) == CONNECTION_BAD) broken_ = kStatusServerConnectionLost;
  }
  copy_open_ = false;
  mode_ = Mode::kIdle;
  return status;
}

STATUS PgStore::ToStatement() {
  STATUS s = SendChunk();
  if (s != kStatusOk) return s;
  s = FinishCopy();
  return s == kStatusOk ? s : FailBatch(s);
}

STATUS PgStore::CommitBatch(bool finished) {
  STATUS s = ToStatement();
  if (s != kStatusOk) return s;
  if (mode_ == Mode::kTxn) {
    if (import_running_ && latest_.documents == handed_) {
      bool new_row = journal_id_ == 0;
      s = WriteJournalRow(conn(), journal_table_, &journal_id_, latest_.position, finished);
      if (s != kStatusOk) return FailBatch(NoteLost(s));
      if (new_row) journal_id_in_txn_ = true;
    }
    Result r = Exec(conn(), "COMMIT");
    // COMMIT of a transaction that had failed reports ROLLBACK.
    if (r == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK ||
        std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0)
      return FailBatch(r != nullptr && PQresultStatus(r.get()) == PGRES_COMMAND_OK
                           ? kStatusDatabaseError
                           : Failed(r.get()));
    mode_ = Mode::kIdle;
    journal_id_in_txn_ = false;
  }
  committed_ += batch_documents_;
  batch_documents_ = 0;
  batch_bytes_ = 0;
  return kStatusOk;
}

STATUS PgStore::AfterWrite(std::size_t bytes) {
  Clock::time_point now = Clock::now();
  if (batch_documents_ == 0) batch_start_ = now;
  batch_bytes_ += bytes;
  ++batch_documents_;
  // During an import the batch is committed by the next Insert instead,
  // once the position after this document is known; an all-or-nothing
  // import only at its end.
  if (BatchDue()) {
    // A batch that filled its bytes within its interval shows an input that
    // keeps up. (One transaction for a whole import keeps to chunks.)
    streaming_ = !all_or_nothing_ && batch_bytes_ >= options_.batch_bytes &&
                 now - batch_start_ < options_.batch_interval;
    if (!import_running_) return CommitBatch();
    if (!all_or_nothing_) wanted_ = true;
  }
  if (streaming_) return out_.size() >= kSendBytes ? StreamRows() : kStatusOk;
  if (out_.size() >= kChunkBytes && (CopyStored() || out_.size() >= kMaxChunkBytes))
    return SendChunk();
  return kStatusOk;
}

// Reserves identifier blocks: one at first, twice as many at each refill up
// to 32, so that a long import asks seldom and a short one wastes little.
// A block that already holds a row (one inserted by hand, or a sequence
// set back) is skipped for a fresh one.
STATUS PgStore::ReserveIds() {
  for (int round = 0; ids_.empty(); ++round) {
    if (round == 64) return kStatusServerTablesDamaged;
    std::string count = std::to_string(blocks_per_fetch_);
    const char* values[1] = {count.c_str()};
    Result r = ExecParams(conn(), reserve_sql_.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
    if (r == nullptr || PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Failed(r.get());
    if (PQntuples(r.get()) == 0 || PQnfields(r.get()) != 2) return kStatusServerTablesDamaged;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      std::int64_t first = std::strtoll(PQgetvalue(r.get(), i, 0), nullptr, 10);
      if (first < 1 || first > kMaxId) return kStatusServerTablesDamaged;
      if (PQgetvalue(r.get(), i, 1)[0] == 't') continue;  // in use
      ids_.emplace_back(first, std::min<std::int64_t>(first + entry_.id_block - 1, kMaxId));
    }
    blocks_per_fetch_ = std::min(blocks_per_fetch_ * 2, kMaxBlocksPerFetch);
  }
  return kStatusOk;
}

STATUS PgStore::Insert(std::span<const std::uint8_t> body, std::int64_t now_ms, std::uint32_t* id) {
  STATUS s = Usable();
  if (s != kStatusOk) return s;
  if (body.size() > kMaxBody) return kStatusDocumentTooLarge;
  if ((s = EndStream()) != kStatusOk) return s;
  if (import_running_ && !all_or_nothing_ && batch_documents_ > 0 && BatchDue() &&
      latest_.documents == handed_ && (s = CommitBatch()) != kStatusOk)
    return s;
  if (import_running_ && !journal_ready_ && mode_ == Mode::kIdle) {
    // Outside any transaction, before the import's first batch.
    if ((s = NoteLost(EnsureJournalTable(conn(), journal_table_))) != kStatusOk) return s;
    journal_ready_ = true;
  }
  if (ids_.empty()) {
    if ((s = ToStatement()) != kStatusOk) return s;
    s = ReserveIds();
    // Outside a transaction, the rows made so far are still to be sent.
    if (s != kStatusOk) return mode_ == Mode::kIdle ? s : FailBatch(s);
  }
  std::int64_t next = ids_.front().first;
  if (++ids_.front().first > ids_.front().second) ids_.pop_front();
  if (out_.empty() && !copy_open_) AppendCopyHeader(&out_);
  AppendCopyRow(&out_, next, now_ms, now_ms, body);
  *id = static_cast<std::uint32_t>(next);
  if (import_running_) ++handed_;
  return AfterWrite(body.size());
}

STATUS PgStore::Update(std::uint32_t id, std::span<const std::uint8_t> body, std::int64_t now_ms) {
  STATUS s = Usable();
  if (s != kStatusOk) return s;
  if (body.size() > kMaxBody) return kStatusDocumentTooLarge;
  if ((s = EndStream()) != kStatusOk) return s;
  if ((s = ToStatement()) != kStatusOk) return s;
  if (mode_ == Mode::kIdle && (s = BeginBatch()) != kStatusOk) return s;
  std::uint8_t id_bytes[8], time_bytes[8];
  PutBigEndian64(id_bytes, id);
  PutBigEndian64(time_bytes, MsToPgMicros(now_ms));
  const char* values[3] = {reinterpret_cast<const char*>(id_bytes),
                           reinterpret_cast<const char*>(time_bytes),
                           body.empty() ? "" : reinterpret_cast<const char*>(body.data())};
  int lengths[3] = {8, 8, static_cast<int>(body.size())};
  int formats[3] = {1, 1, 1};
  Oid types[3] = {kInt8Oid, kTimestamptzOid, kByteaOid};
  Result r = ExecParams(conn(), update_sql_.c_str(), 3, types, values, lengths, formats, 1);
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
    return FailBatch(Failed(r.get()));
  if (std::strcmp(PQcmdTuples(r.get()), "0") == 0) return kStatusDocumentNotFound;
  return AfterWrite(body.size());
}

STATUS PgStore::Read(std::uint32_t id, std::vector<std::uint8_t>* body, std::int64_t* created_ms,
                     std::int64_t* modified_ms) {
  STATUS s = Usable();
  if (s != kStatusOk) return s;
  if ((s = EndStream()) != kStatusOk) return s;
  if ((s = ToStatement()) != kStatusOk) return s;
  std::uint8_t id_bytes[8];
  PutBigEndian64(id_bytes, id);
  const char* values[1] = {reinterpret_cast<const char*>(id_bytes)};
  int lengths[1] = {8};
  int formats[1] = {1};
  Oid types[1] = {kInt8Oid};
  Result r = ExecParams(conn(), read_sql_.c_str(), 1, types, values, lengths, formats, 1);
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    s = Failed(r.get());
    return mode_ == Mode::kIdle ? s : FailBatch(s);
  }
  if (PQntuples(r.get()) == 0) return kStatusDocumentNotFound;
  if (PQnfields(r.get()) != 3 || PQgetlength(r.get(), 0, 0) != 8 ||
      PQgetlength(r.get(), 0, 1) != 8 || PQgetisnull(r.get(), 0, 2))
    return kStatusServerTablesDamaged;
  if (created_ms != nullptr) *created_ms = PgMicrosToMs(ResultInt64(r.get(), 0, 0));
  if (modified_ms != nullptr) *modified_ms = PgMicrosToMs(ResultInt64(r.get(), 0, 1));
  const auto* data = reinterpret_cast<const std::uint8_t*>(PQgetvalue(r.get(), 0, 2));
  body->assign(data, data + PQgetlength(r.get(), 0, 2));
  return kStatusOk;
}

void PgStore::FreeMessage() {
  if (message_ != nullptr) PQfreemem(message_);
  message_ = nullptr;
}

STATUS PgStore::StartStream(std::uint32_t after, bool* retryable) {
  *retryable = false;
  // The first read of a scan takes every row, so that a row with an
  // identifier below 1 is seen (and refused) rather than left out.
  std::string sql = "COPY (SELECT id, created, modified, body FROM " + entry_.table +
                    (after > 0 ? " WHERE id > " + std::to_string(after) : std::string()) +
                    " ORDER BY id) TO STDOUT (FORMAT binary)";
  Result r = Exec(conn(), sql.c_str());
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_COPY_OUT) {
    *retryable = IsRetryable(r.get());
    return Failed(r.get());
  }
  mode_ = Mode::kCopyOut;
  decoder_.Reset();
  stream_last_ = after;
  return kStatusOk;
}

// After the server's end of the COPY data: its result says whether the
// whole stream came.
STATUS PgStore::FinishStream(bool* retryable) {
  FreeMessage();
  STATUS s = kStatusOk;
  while (Result r = GetResult(conn())) {
    if (s == kStatusOk && PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      *retryable = IsRetryable(r.get());
      s = Failed(r.get());
    }
  }
  if (s == kStatusOk && PQstatus(conn()) == CONNECTION_BAD) s = Failed(nullptr);
  mode_ = Mode::kIdle;
  decoder_.Reset();
  return s;
}

STATUS PgStore::StreamRow(CopyRow* row, bool* end, bool* retryable) {
  *end = false;
  *retryable = false;
  for (;;) {
    CopyDecoder::Next next = decoder_.Read(row);
    if (next == CopyDecoder::Next::kRow) return kStatusOk;
    if (next == CopyDecoder::Next::kBad) {
      EndStream();
      return kStatusServerTablesDamaged;
    }
    FreeMessage();
    int length = GetCopyData(conn(), &message_);
    if (length > 0) {
      if (next == CopyDecoder::Next::kEnd) continue;  // nothing may follow the trailer
      decoder_.Feed(
          {reinterpret_cast<const std::uint8_t*>(message_), static_cast<std::size_t>(length)});
      continue;
    }
    STATUS s = FinishStream(retryable);
    if (s != kStatusOk) return s;
    if (length == -2)
      return PQstatus(conn()) == CONNECTION_BAD ? Failed(nullptr) : kStatusDatabaseError;
    *end = true;
    return kStatusOk;
  }
}

STATUS PgStore::EndStream() {
  if (mode_ != Mode::kCopyOut) return kStatusOk;
  FreeMessage();
  // The rest of the stream is not wanted: the server is asked to stop
  // sending it, and what is on its way is read and dropped. A server that
  // does not take the request is not waited for.
  if (!Cancel(conn())) Cut(conn());
  char* data = nullptr;
  while (GetCopyData(conn(), &data) > 0) PQfreemem(data);
  while (GetResult(conn()) != nullptr) {
  }
  mode_ = Mode::kIdle;
  decoder_.Reset();
  if (PQstatus(conn()) == CONNECTION_BAD) return Failed(nullptr);
  return kStatusOk;
}

STATUS PgStore::ReadBatch(std::uint32_t after_id, std::size_t max_rows, std::size_t max_bytes,
                          RowBatch* batch) {
  batch->Clear();
  STATUS s = Usable();
  if (s != kStatusOk) return s;
  // A read sees what this store wrote: the batch is committed first.
  if ((s = CommitBatch()) != kStatusOk) return s;
  if (mode_ == Mode::kCopyOut && stream_last_ != after_id && (s = EndStream()) != kStatusOk)
    return s;
  // The retries count for the whole scan: a read that continues where the
  // last one ended belongs to the same scan.
  if (after_id == 0 || after_id != scan_last_) {
    scan_retries_ = 0;
    damaged_next_ = false;
  }
  if (damaged_next_) {
    damaged_next_ = false;
    return kStatusServerTablesDamaged;
  }
  bool retryable = false;
  std::uint32_t last = after_id;
  auto retry = [&]() {
    if (!retryable || scan_retries_ >= options_.read_retries) return false;
    ++scan_retries_;
    return true;
  };
  // A failure that retries did not mend says so; one not retried is told in
  // the server's words.
  auto give_up = [&](STATUS failure) {
    return retryable && scan_retries_ > 0 ? kStatusServerCancelled : failure;
  };
  // Rows before a damaged one are given; the next call reports the damage.
  auto damaged = [&]() {
    if (batch->size() == 0) return kStatusServerTablesDamaged;
    damaged_next_ = true;
    scan_last_ = last;
    return kStatusOk;
  };
  while (mode_ != Mode::kCopyOut) {
    s = StartStream(last, &retryable);
    if (s == kStatusOk) break;
    if (!retry()) return give_up(s);
  }
  max_bytes = std::min(max_bytes, kReadBytes);
  while (batch->size() < max_rows && (batch->byte_size() < max_bytes || batch->size() == 0)) {
    CopyRow row;
    bool end = false;
    s = StreamRow(&row, &end, &retryable);
    if (s == kStatusServerTablesDamaged) return damaged();
    if (s != kStatusOk) {
      if (retry()) {
        // Started again after the last row seen.
        while ((s = StartStream(last, &retryable)) != kStatusOk)
          if (!retry()) break;
        if (s == kStatusOk) continue;
      }
      batch->Clear();
      return give_up(s);
    }
    if (end) break;
    if (row.id <= last || row.id > kMaxId) {
      EndStream();
      return damaged();
    }
    batch->Add(static_cast<std::uint32_t>(row.id), row.created_ms, row.modified_ms, row.body);
    last = static_cast<std::uint32_t>(row.id);
  }
  stream_last_ = last;
  scan_last_ = last;
  return kStatusOk;
}

STATUS PgStore::BeginImport(std::int64_t resume_id, bool all_or_nothing) {
  STATUS s = Usable();
  if (s != kStatusOk) return s;
  if (import_running_ || resume_id < 0) return kStatusInvalidArgument;
  if ((s = EndStream()) != kStatusOk) return s;
  // What was handed over before is not the import's: it is committed first.
  if ((s = CommitBatch()) != kStatusOk) return s;
  import_running_ = true;
  all_or_nothing_ = all_or_nothing;
  journal_table_ = JournalTable(entry_.id);
  journal_id_ = resume_id;
  journal_id_in_txn_ = false;
  import_first_ = handed_;
  latest_ = {};
  latest_.documents = handed_;
  wanted_ = false;
  return kStatusOk;
}

STATUS PgStore::EndImport(bool commit, bool finished) {
  if (conn_ == nullptr) return kStatusInvalidHandle;
  if (!import_running_) return kStatusInvalidArgument;
  STATUS s = Usable();
  if (s == kStatusOk) s = EndStream();
  // An import that handed over no document writes nothing.
  if (s == kStatusOk && commit && handed_ > import_first_) {
    if (mode_ == Mode::kIdle) {
      if (!journal_ready_ &&
          (s = NoteLost(EnsureJournalTable(conn(), journal_table_))) == kStatusOk)
        journal_ready_ = true;
      // The journal row goes in a transaction even when no rows are left.
      if (s == kStatusOk) s = BeginBatch();
    }
    if (s == kStatusOk) s = CommitBatch(finished);
  }
  if (!commit && (mode_ != Mode::kIdle || !out_.empty())) {
    batch_documents_ = 0;  // dropped as asked, not lost
    FailBatch(kStatusOk);
  }
  import_running_ = false;
  all_or_nothing_ = false;
  journal_id_ = 0;
  wanted_ = false;
  return s;
}

STATUS PgStore::ListImports(std::vector<ImportEntry>* entries) {
  entries->clear();
  STATUS s = Usable();
  if (s != kStatusOk) return s;
  if ((s = EndStream()) != kStatusOk) return s;
  if ((s = ToStatement()) != kStatusOk) return s;
  s = ListJournalRows(conn(), JournalTable(entry_.id), entries);
  if (s != kStatusOk) s = NoteLost(s);
  if (s != kStatusOk && mode_ != Mode::kIdle) return FailBatch(s);
  return s;
}

STATUS PgStore::Close() {
  if (conn_ == nullptr) return kStatusOk;
  STATUS ended = import_running_ ? EndImport(!all_or_nothing_, false) : kStatusOk;
  STATUS s = broken_;
  if (s == kStatusOk) s = EndStream();
  if (s == kStatusOk) s = CommitBatch();
  if (s == kStatusOk) s = lost_;
  if (s == kStatusOk) s = ended;
  FreeMessage();
  conn_.reset();
  return s;
}

}  // namespace

STATUS OpenPgStore(const std::string& server, const std::string& name, const PgOptions& options,
                   std::unique_ptr<Store>* store) {
  auto s = std::make_unique<PgStore>(options);
  STATUS status = s->Open(server, name);
  if (status != kStatusOk) return status;
  *store = std::move(s);
  return kStatusOk;
}

}  // namespace client::storage
