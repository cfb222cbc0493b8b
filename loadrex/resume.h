// Resuming an import: the hash of the bytes of the text read so far, kept
// in the database's journal at each commit (client/api.h, ImportPosition),
// and the search for the earlier import whose consumed bytes begin this
// text, so that /R=1 goes on after them instead of storing them again.
//
// The hash is XXH3 (128 bits) over the text's bytes as they stand in it
// (CR LF as two bytes, a byte order mark as three), streaming: the hash of
// a prefix is taken at any point and the hashing goes on from it.
// Tested by tests/loadrex/resume_test.cc.
#pragma once

#define XXH_STATIC_LINKING_ONLY  // the state's layout, so that it lives here
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "client/api.h"

namespace rex {

class TextHash {
 public:
  TextHash() { XXH3_128bits_reset(&state_); }
  TextHash(const TextHash& other) { XXH3_copyState(&state_, &other.state_); }
  TextHash& operator=(const TextHash& other) {
    XXH3_copyState(&state_, &other.state_);
    return *this;
  }
  void Add(std::span<const std::uint8_t> bytes) {
    XXH3_128bits_update(&state_, bytes.data(), bytes.size());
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

}  // namespace rex
