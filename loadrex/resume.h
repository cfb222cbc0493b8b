// Resuming an import: the hash of the bytes of the text read so far, kept
// in the database's journal at each commit (client/api.h, ImportPosition),
// and the search for the earlier import whose consumed bytes begin this
// text, so that /R=1 goes on after them instead of storing them again.
//
// The hash is XXH3 (128 bits) over the text's bytes as they stand in it
// (CR LF as two bytes, a byte order mark as three), streaming: the hash of
// a prefix is taken at any point and the hashing goes on from it.
// RunJournal is the run's side: it hashes the text record by record and
// tells the database where the run stands (client/api.h, BeginImport and
// the rest), and for /R=1 first reads the text on past what an earlier
// import of it consumed.
// Tested by tests/loadrex/resume_test.cc and, through the program, by
// tests/loadrex/resume_run_test.cc and tests/server/resume_kill_test.cc.
#pragma once

#define XXH_STATIC_LINKING_ONLY  // the state's layout, so that it lives here
#include <xxh_x86dispatch.h>
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "client/api.h"
#include "core/result_codes.h"

namespace rex {

class TextHash {
 public:
  TextHash() { XXH3_128bits_reset(&state_); }
  TextHash(const TextHash& other) { XXH3_copyState(&state_, &other.state_); }
  TextHash& operator=(const TextHash& other) {
    XXH3_copyState(&state_, &other.state_);
    return *this;
  }
  // The library's widest vector code that the processor has (the same hash).
  void Add(std::span<const std::uint8_t> bytes) {
    XXH3_128bits_update_dispatch(&state_, bytes.data(), bytes.size());
  }
  // The hash of every byte added so far (the hashing may go on).
  void Digest(std::uint8_t out[16]) const;

 private:
  XXH3_state_t state_;
};

// Reads the next bytes of the text, as they stand in it, into `buffer` (at
// most `size`): the number read, 0 at the end of the text, or -1 for a
// read error.
using RawTextReader = std::function<std::int64_t(std::uint8_t* buffer, std::size_t size)>;

// Where a resumed import begins.
struct ResumePoint {
  std::int64_t entry_id = 0;  // the journal entry it continues; 0: none matches
  ImportPosition position;    // that entry's position (all 0 for none)
  TextHash hash;              // of the text's first position.bytes bytes
};

// Reads the text from its start through `read` and finds, among `entries`,
// the one whose consumed bytes are the longest prefix of it (the hash of
// the text's first N bytes equal to the entry's, N its consumed bytes; of
// two equal ones the later). Reads no further than the longest entry
// (*read_bytes: how far it read). False for a read error.
bool FindResumePoint(const std::vector<ImportEntry>& entries, const RawTextReader& read,
                     ResumePoint* point, std::uint64_t* read_bytes);

// The journal of one run, from the open database to its end. The text file
// is open, with the raw tap on (core/text_stream.h).
class RunJournal {
 public:
  // Begins the import in `db`. With `resume`, first finds the earlier
  // import whose consumed bytes begin the text (of `text_file`) and reads
  // the text on past them, so that the next record read is the first one
  // not imported. Returns kOk to go on; kEndOfFile when the whole text was
  // imported already (a WARNING logged: nothing is to be stored); another
  // code, with an ERROR logged, when the run ends here.
  ResultCode Begin(HANDLE db, const char* text_file, bool resume, bool all_or_nothing);

  // At each record boundary, with the raw offset where the next record
  // begins: the record's bytes since the mark are hashed, the database is
  // told the position, and the mark is set there.
  void AtRecordBoundary(std::uint64_t end);

  // Ends the import: `all_read` when the text was read to its end (the
  // bytes after the last record count as consumed), `keep` when the
  // documents handed over are to be committed. Returns the status of the
  // final commit.
  STATUS End(bool all_read, bool keep);

  // Whether Begin began the import (End is then to be called).
  bool began() const { return db_ != 0; }

 private:
  // Tells the database the position of the last record boundary.
  void TellPosition();

  HANDLE db_ = 0;
  TextHash hash_;
  // The last record boundary: the raw offset after its line end, the
  // counters where its separator was read; the hash is made when told.
  ImportPosition position_;
};

}  // namespace rex
