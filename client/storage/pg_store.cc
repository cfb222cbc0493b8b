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
#include "client/testing/clock.h"

namespace client::storage {
namespace {

using namespace pg;
// steady_clock, or in the test library a clock the tests can move.
using Clock = client::testing::StoreClock;

// A bytea value holds less than 1 GiB.
constexpr std::size_t kMaxBody = (std::size_t{1} << 30) - 4096;
// Encoded rows are handed to libpq in messages of about this size, each
// holding whole rows: small enough that the server works on one while the
// next is made (measured best among 8 to 256 KiB).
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
  // kIdle: no transaction; kTxn: a write batch's transaction; kCopyIn: the
  // same with a COPY FROM running; kCopyOut: a read stream (no transaction).
  enum class Mode { kIdle, kTxn, kCopyIn, kCopyOut };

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
  STATUS StartCopyIn();
  STATUS SendRows();
  STATUS EndCopyIn();
  STATUS CopyFailure();
  // Commits the batch; during an import with its journal row, when the
  // position after its last document is known.
  STATUS CommitBatch(bool finished = false);
  bool BatchDue() const {
    return batch_bytes_ >= options_.batch_bytes ||
           Clock::now() - batch_start_ >= options_.batch_interval;
  }
  // Rolls the running batch back and returns `status`.
  STATUS FailBatch(STATUS status);
  // Leaves the batch's COPY (keeping its transaction) so that a statement can run.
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
  std::vector<std::uint8_t> out_;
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
  std::uint64_t handed_ = 0;        // documents sent during imports
  std::uint64_t import_first_ = 0;  // handed_ when the import began
  StampedPosition latest_;
  bool wanted_ = false;  // a commit waits for a position

  // Read stream.
  CopyDecoder decoder_;
  char* message_ = nullptr;
  std::uint32_t stream_last_ = 0;
  std::uint32_t scan_last_ = 0;  // the last row the previous ReadBatch gave
  int scan_retries_ = 0;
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
  Result r(PQexec(conn(), sql));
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
  reserve_sql_ = "SELECT nextval('" + entry_.sequence + "') FROM generate_series(1, $1) ORDER BY 1";
  return kStatusOk;
}

STATUS PgStore::BeginBatch() {
  STATUS s = kStatusOk;
  if (!Command("BEGIN", &s)) return s;
  mode_ = Mode::kTxn;
  batch_bytes_ = 0;
  batch_documents_ = 0;
  batch_start_ = Clock::now();
  return kStatusOk;
}

STATUS PgStore::StartCopyIn() {
  Result r(PQexec(conn(), copy_in_sql_.c_str()));
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_COPY_IN) return Failed(r.get());
  mode_ = Mode::kCopyIn;
  out_.clear();
  AppendCopyHeader(&out_);
  return kStatusOk;
}

STATUS PgStore::SendRows() {
  if (out_.empty()) return kStatusOk;
  int rc = PQputCopyData(conn(), reinterpret_cast<const char*>(out_.data()),
                         static_cast<int>(out_.size()));
  out_.clear();
  return rc == 1 ? kStatusOk : CopyFailure();
}

// After a failed PQputCopyData or PQputCopyEnd: the server's error, or a
// lost connection.
STATUS PgStore::CopyFailure() {
  if (PQstatus(conn()) == CONNECTION_BAD) return Failed(nullptr);
  STATUS s = kStatusOk;
  // Bounded: a COPY that cannot be ended keeps giving its COPY_IN result.
  for (int i = 0; i < 8; ++i) {
    Result r(PQgetResult(conn()));
    if (r == nullptr) break;
    ExecStatusType state = PQresultStatus(r.get());
    if (state == PGRES_COPY_IN) {
      if (PQputCopyEnd(conn(), "batch abandoned") != 1) break;
      continue;
    }
    if (s == kStatusOk && state != PGRES_COMMAND_OK) s = Failed(r.get());
  }
  if (PQstatus(conn()) == CONNECTION_BAD) return Failed(nullptr);
  return s != kStatusOk ? s : kStatusDatabaseError;
}

STATUS PgStore::EndCopyIn() {
  AppendCopyTrailer(&out_);
  STATUS s = SendRows();
  if (s != kStatusOk) return s;
  if (PQputCopyEnd(conn(), nullptr) != 1) return CopyFailure();
  Result r(PQgetResult(conn()));
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK) s = Failed(r.get());
  while (PGresult* more = PQgetResult(conn())) PQclear(more);
  if (s != kStatusOk) return s;
  mode_ = Mode::kTxn;
  return kStatusOk;
}

STATUS PgStore::FailBatch(STATUS status) {
  out_.clear();
  // Documents of the batch are lost: Close says so even when the call that
  // met the failure was a read.
  if (batch_documents_ > 0 && lost_ == kStatusOk) lost_ = status;
  batch_documents_ = 0;
  if (std::exchange(journal_id_in_txn_, false)) journal_id_ = 0;
  if (broken_ == kStatusOk && PQstatus(conn()) != CONNECTION_BAD) {
    if (PQtransactionStatus(conn()) == PQTRANS_ACTIVE) {
      // Still in COPY: end it with an error so that nothing of it is kept.
      PQputCopyEnd(conn(), "batch abandoned");
      while (PGresult* more = PQgetResult(conn())) PQclear(more);
    }
    if (PQtransactionStatus(conn()) != PQTRANS_IDLE) {
      Result r(PQexec(conn(), "ROLLBACK"));
    }
    if (PQstatus(conn()) == CONNECTION_BAD) broken_ = kStatusServerConnectionLost;
  }
  mode_ = Mode::kIdle;
  return status;
}

STATUS PgStore::ToStatement() {
  if (mode_ != Mode::kCopyIn) return kStatusOk;
  STATUS s = EndCopyIn();
  return s == kStatusOk ? s : FailBatch(s);
}

STATUS PgStore::CommitBatch(bool finished) {
  if (mode_ != Mode::kTxn && mode_ != Mode::kCopyIn) return kStatusOk;
  STATUS s = ToStatement();
  if (s != kStatusOk) return s;
  if (import_running_ && latest_.documents == handed_) {
    bool new_row = journal_id_ == 0;
    s = WriteJournalRow(conn(), journal_table_, &journal_id_, latest_.position, finished);
    if (s != kStatusOk) return FailBatch(NoteLost(s));
    if (new_row) journal_id_in_txn_ = true;
  }
  Result r(PQexec(conn(), "COMMIT"));
  // COMMIT of a transaction that had failed reports ROLLBACK.
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK ||
      std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0)
    return FailBatch(r != nullptr && PQresultStatus(r.get()) == PGRES_COMMAND_OK
                         ? kStatusDatabaseError
                         : Failed(r.get()));
  mode_ = Mode::kIdle;
  journal_id_in_txn_ = false;
  committed_ += batch_documents_;
  batch_documents_ = 0;
  return kStatusOk;
}

// During an import the batch is committed by the next Insert instead,
// which knows the position after this document.
STATUS PgStore::AfterWrite(std::size_t bytes) {
  batch_bytes_ += bytes;
  ++batch_documents_;
  if (!BatchDue()) return kStatusOk;
  if (!import_running_) return CommitBatch();
  if (!all_or_nothing_) wanted_ = true;
  return kStatusOk;
}

// Reserves identifier blocks: one at first, twice as many at each refill up
// to 32, so that a long import asks seldom and a short one wastes little.
STATUS PgStore::ReserveIds() {
  std::string count = std::to_string(blocks_per_fetch_);
  const char* values[1] = {count.c_str()};
  Result r(PQexecParams(conn(), reserve_sql_.c_str(), 1, nullptr, values, nullptr, nullptr, 0));
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Failed(r.get());
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    std::int64_t first = std::strtoll(PQgetvalue(r.get(), i, 0), nullptr, 10);
    if (first < 1 || first > kMaxId) return kStatusServerTablesDamaged;
    ids_.emplace_back(first, std::min<std::int64_t>(first + entry_.id_block - 1, kMaxId));
  }
  if (ids_.empty()) return kStatusServerTablesDamaged;
  blocks_per_fetch_ = std::min(blocks_per_fetch_ * 2, kMaxBlocksPerFetch);
  return kStatusOk;
}

STATUS PgStore::Insert(std::span<const std::uint8_t> body, std::int64_t now_ms, std::uint32_t* id) {
  STATUS s = Usable();
  if (s != kStatusOk) return s;
  if (body.size() > kMaxBody) return kStatusDocumentTooLarge;
  if ((s = EndStream()) != kStatusOk) return s;
  // An all-or-nothing import keeps one transaction to its end.
  if (import_running_ && !all_or_nothing_ && mode_ != Mode::kIdle && BatchDue() &&
      latest_.documents == handed_ && (s = CommitBatch()) != kStatusOk)
    return s;
  if (ids_.empty()) {
    if ((s = ToStatement()) != kStatusOk) return s;
    s = ReserveIds();
    if (s != kStatusOk) return mode_ == Mode::kIdle ? s : FailBatch(s);
  }
  if (import_running_ && !journal_ready_ && mode_ == Mode::kIdle) {
    if ((s = EnsureJournalTable(conn(), journal_table_)) != kStatusOk) return NoteLost(s);
    journal_ready_ = true;
  }
  if (mode_ == Mode::kIdle && (s = BeginBatch()) != kStatusOk) return s;
  if (mode_ == Mode::kTxn && (s = StartCopyIn()) != kStatusOk) return FailBatch(s);
  std::int64_t next = ids_.front().first;
  if (++ids_.front().first > ids_.front().second) ids_.pop_front();
  AppendCopyRow(&out_, next, now_ms, now_ms, body);
  if (out_.size() >= kSendBytes && (s = SendRows()) != kStatusOk) return FailBatch(s);
  *id = static_cast<std::uint32_t>(next);  // only for a row that went out
  if (import_running_) ++handed_;
  return AfterWrite(body.size());
}

STATUS PgStore::Update(std::uint32_t id, std::span<const std::uint8_t> body, std::int64_t now_ms) {
  STATUS s = Usable();
  if (s != kStatusOk) return s;
  if (body.size() > kMaxBody) return kStatusDocumentTooLarge;
  if ((s = EndStream()) != kStatusOk) return s;
  if (mode_ == Mode::kIdle && (s = BeginBatch()) != kStatusOk) return s;
  if ((s = ToStatement()) != kStatusOk) return s;
  std::uint8_t id_bytes[8], time_bytes[8];
  PutBigEndian64(id_bytes, id);
  PutBigEndian64(time_bytes, MsToPgMicros(now_ms));
  const char* values[3] = {reinterpret_cast<const char*>(id_bytes),
                           reinterpret_cast<const char*>(time_bytes),
                           body.empty() ? "" : reinterpret_cast<const char*>(body.data())};
  int lengths[3] = {8, 8, static_cast<int>(body.size())};
  int formats[3] = {1, 1, 1};
  Oid types[3] = {kInt8Oid, kTimestamptzOid, kByteaOid};
  Result r(PQexecParams(conn(), update_sql_.c_str(), 3, types, values, lengths, formats, 1));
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
  Result r(PQexecParams(conn(), read_sql_.c_str(), 1, types, values, lengths, formats, 1));
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    s = Failed(r.get());
    return mode_ == Mode::kIdle ? s : FailBatch(s);
  }
  if (PQntuples(r.get()) == 0) return kStatusDocumentNotFound;
  if (PQnfields(r.get()) != 3 || PQgetlength(r.get(), 0, 0) != 8 || PQgetlength(r.get(), 0, 1) != 8)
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
  std::string sql = "COPY (SELECT id, created, modified, body FROM " + entry_.table +
                    " WHERE id > " + std::to_string(after) +
                    " ORDER BY id) TO STDOUT (FORMAT binary)";
  Result r(PQexec(conn(), sql.c_str()));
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
  while (PGresult* raw = PQgetResult(conn())) {
    Result r(raw);
    if (s == kStatusOk && PQresultStatus(raw) != PGRES_COMMAND_OK) {
      *retryable = IsRetryable(raw);
      s = Failed(raw);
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
    int length = PQgetCopyData(conn(), &message_, 0);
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
  // sending it, and what is on its way is read and dropped.
  if (PGcancel* cancel = PQgetCancel(conn())) {
    char error[256];
    PQcancel(cancel, error, sizeof error);
    PQfreeCancel(cancel);
  }
  char* data = nullptr;
  while (PQgetCopyData(conn(), &data, 0) > 0) PQfreemem(data);
  while (PGresult* raw = PQgetResult(conn())) PQclear(raw);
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
  if (after_id == 0 || after_id != scan_last_) scan_retries_ = 0;
  bool retryable = false;
  std::uint32_t last = after_id;
  auto retry = [&]() {
    if (!retryable || scan_retries_ >= options_.read_retries) return false;
    ++scan_retries_;
    return true;
  };
  while (mode_ != Mode::kCopyOut) {
    s = StartStream(last, &retryable);
    if (s == kStatusOk) break;
    if (!retry()) return s;
  }
  max_bytes = std::min(max_bytes, kReadBytes);
  while (batch->size() < max_rows && (batch->byte_size() < max_bytes || batch->size() == 0)) {
    CopyRow row;
    bool end = false;
    s = StreamRow(&row, &end, &retryable);
    if (s != kStatusOk) {
      if (retry()) {
        // Started again after the last row seen.
        while ((s = StartStream(last, &retryable)) != kStatusOk)
          if (!retry()) break;
        if (s == kStatusOk) continue;
      }
      batch->Clear();
      return s;
    }
    if (end) break;
    if (row.id <= last || row.id > kMaxId) {
      EndStream();
      batch->Clear();
      return kStatusServerTablesDamaged;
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
  // What was sent before is not the import's: it is committed first.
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
  // An import that sent no document writes nothing.
  if (s == kStatusOk && commit && handed_ > import_first_) {
    if (mode_ == Mode::kIdle) {
      if (!journal_ready_ &&
          (s = NoteLost(EnsureJournalTable(conn(), journal_table_))) == kStatusOk)
        journal_ready_ = true;
      if (s == kStatusOk) s = BeginBatch();
    }
    if (s == kStatusOk) s = CommitBatch(finished);
  }
  if (!commit && mode_ != Mode::kIdle) {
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
