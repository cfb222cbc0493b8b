// The storage interface: what a database keeps on disk, independent of the
// engine. The SQLite store (storage/sqlite_store.h) is the one
// implementation; a server store can follow behind the same interface.
//
// Documents are rows of (identifier, creation time, modification time,
// body); identifiers are 32-bit, start at 1, rise, and are never reused.
// Times are milliseconds since 1970-01-01T00:00:00Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "client/api.h"

namespace client::storage {

// The largest document identifier (identifiers are 32-bit); a store that
// has given it has no more.
inline constexpr std::int64_t kMaxId = 0xFFFFFFFF;

// One stored document as a scan or read gives it. `body` points into
// memory owned by whoever handed the row out, valid as that says.
struct DocumentRow {
  std::uint32_t id = 0;
  std::int64_t created_ms = 0;
  std::int64_t modified_ms = 0;
  std::span<const std::uint8_t> body;
};

// Rows read in one short read transaction, their bodies in one buffer.
class RowBatch {
 public:
  void Clear() {
    rows_.clear();
    bytes_.clear();
  }
  void Add(std::uint32_t id, std::int64_t created, std::int64_t modified,
           std::span<const std::uint8_t> body) {
    rows_.push_back({id, created, modified, bytes_.size(), body.size()});
    bytes_.insert(bytes_.end(), body.begin(), body.end());
  }
  // Adds a row whose body of `length` bytes the caller then writes into the
  // span returned (valid until the next Add or Clear): a large body is read
  // straight into the batch, not through a copy of its own.
  std::span<std::uint8_t> AddUnfilled(std::uint32_t id, std::int64_t created, std::int64_t modified,
                                      std::size_t length) {
    std::size_t offset = bytes_.size();
    rows_.push_back({id, created, modified, offset, length});
    bytes_.resize(offset + length);
    return {bytes_.data() + offset, length};
  }
  std::size_t size() const { return rows_.size(); }
  std::size_t byte_size() const { return bytes_.size(); }
  DocumentRow Row(std::size_t i) const {
    const Entry& e = rows_[i];
    return {e.id, e.created, e.modified, {bytes_.data() + e.offset, e.length}};
  }

 private:
  struct Entry {
    std::uint32_t id;
    std::int64_t created, modified;
    std::size_t offset, length;
  };
  std::vector<Entry> rows_;
  std::vector<std::uint8_t> bytes_;
};

// An import's position as the store keeps it: the caller's position and
// the number of documents handed over (InsertLater) when it was given, so
// that a commit can tell whether it is the position after its last
// document.
struct StampedPosition {
  ImportPosition position;
  std::uint64_t documents = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // The import journal (client/api.h, BeginImport and the rest). A store
  // without one refuses to begin an import.
  virtual STATUS BeginImport(std::int64_t /*resume_id*/, bool /*all_or_nothing*/) {
    return kStatusInvalidArgument;
  }
  // Copies the position, nothing more; called after every record or when
  // PositionWanted asks.
  virtual void MarkPosition(const ImportPosition& /*position*/) {}
  // Whether a commit waits for a position.
  virtual bool PositionWanted() const { return false; }
  virtual STATUS EndImport(bool /*commit*/, bool /*finished*/) { return kStatusInvalidArgument; }
  // Whether an import is running (begun and not ended).
  virtual bool ImportRunning() const { return false; }
  virtual STATUS ListImports(std::vector<ImportEntry>* entries) {
    entries->clear();
    return kStatusOk;
  }

  // Stores a new document, giving it the next identifier (*id). Part of the
  // running write transaction, which is begun when none runs.
  virtual STATUS Insert(std::span<const std::uint8_t> body, std::int64_t now_ms,
                        std::uint32_t* id) = 0;
  // Stores a new document, perhaps after returning: the body is copied, and
  // *ticket names the insert for InsertedId. A failure met after the return
  // is given by a later call that writes or by Close, and no
  // document handed over after that failure is stored. The default stores
  // at once and gives the identifier as the ticket.
  virtual STATUS InsertLater(std::span<const std::uint8_t> body, std::int64_t now_ms,
                             std::uint64_t* ticket) {
    std::uint32_t id = 0;
    STATUS s = Insert(body, now_ms, &id);
    *ticket = id;
    return s;
  }
  // The identifier of the document of an InsertLater `ticket`, waiting until
  // it has been written (as with Insert, a commit that then fails loses it);
  // 0 when it was not written or its transaction is known to be lost.
  virtual std::uint32_t InsertedId(std::uint64_t ticket) {
    return static_cast<std::uint32_t>(ticket);
  }
  // Replaces the body of document `id` and sets its modification time.
  virtual STATUS Update(std::uint32_t id, std::span<const std::uint8_t> body,
                        std::int64_t now_ms) = 0;
  // Reads document `id`: its body is copied into *body (replacing what was
  // there). kStatusDocumentNotFound when there is none.
  virtual STATUS Read(std::uint32_t id, std::vector<std::uint8_t>* body, std::int64_t* created_ms,
                      std::int64_t* modified_ms) = 0;
  // Reads the documents with identifiers above `after_id`, in identifier
  // order, into *batch (cleared first): at most `max_rows` rows, and no more
  // rows once `max_bytes` of bodies are held (at least one row). An empty
  // batch means there are no more. One short read transaction per call.
  virtual STATUS ReadBatch(std::uint32_t after_id, std::size_t max_rows, std::size_t max_bytes,
                           RowBatch* batch) = 0;
  // Commits and closes. The store is unusable afterwards.
  virtual STATUS Close() = 0;
  // The documents (new and replaced) written by the transactions that have
  // committed so far, Close's own included: none of a transaction that was
  // lost. Asked on the thread that uses the store, also after Close. The
  // default is for a store that writes nothing.
  virtual std::uint64_t CommittedDocuments() const { return 0; }
};

}  // namespace client::storage
