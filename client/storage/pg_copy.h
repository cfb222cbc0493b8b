// The binary COPY format for document rows (id int8, created timestamptz,
// modified timestamptz, body bytea): rows encoded for COPY FROM STDIN and
// decoded from COPY TO STDOUT. Integers are big-endian; a timestamptz is
// microseconds since 2000-01-01T00:00:00Z, the store's times are
// milliseconds since 1970.
// Tested by tests/client/pg_copy_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace client::storage::pg {

inline constexpr std::int64_t kPgEpochMs = 946684800000;  // 2000-01-01 in Unix ms

inline std::int64_t MsToPgMicros(std::int64_t ms) { return (ms - kPgEpochMs) * 1000; }
inline std::int64_t PgMicrosToMs(std::int64_t us) {
  std::int64_t q = us / 1000;
  if (us % 1000 < 0) --q;  // rounds down before 2000 too
  return q + kPgEpochMs;
}

// An 8-byte big-endian integer, as int8 and timestamptz travel in every
// binary form: COPY rows, and binary query parameters and results.
inline void PutBigEndian64(std::uint8_t* p, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(u >> (56 - 8 * i));
}
inline std::int64_t GetBigEndian64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return static_cast<std::int64_t>(v);
}

// Bytes a row takes on top of its body.
inline constexpr std::size_t kRowOverhead = 2 + 3 * (4 + 8) + 4;

// Appends the file header that begins every COPY data stream.
void AppendCopyHeader(std::vector<std::uint8_t>* out);
// Appends one row; times are Unix milliseconds.
void AppendCopyRow(std::vector<std::uint8_t>* out, std::int64_t id, std::int64_t created_ms,
                   std::int64_t modified_ms, std::span<const std::uint8_t> body);
// Appends the trailer that ends the stream.
void AppendCopyTrailer(std::vector<std::uint8_t>* out);

struct CopyRow {
  std::int64_t id = 0;
  std::int64_t created_ms = 0;
  std::int64_t modified_ms = 0;
  std::span<const std::uint8_t> body;
};

// Reads rows from the CopyData messages of COPY ... TO STDOUT (FORMAT
// binary), which may cut the stream anywhere. A row is taken straight from
// the message that holds it whole; only a row split across messages is
// copied.
class CopyDecoder {
 public:
  enum class Next { kRow, kNeedMore, kEnd, kBad };

  void Reset();
  // The next message; its bytes stay valid until Read gives kNeedMore.
  void Feed(std::span<const std::uint8_t> message) { input_ = message; }
  // The next row (valid until the next Feed or Read), or what stops it.
  Next Read(CopyRow* row);

 private:
  enum class Parse { kDone, kShort, kEnd, kBad };
  Parse ParseAt(std::span<const std::uint8_t> bytes, std::size_t* used, CopyRow* row);

  std::span<const std::uint8_t> input_;
  std::vector<std::uint8_t> carry_;  // the start of a row split across messages
  std::size_t carry_pos_ = 0;        // bytes of the carry already read
  bool header_done_ = false;
  bool ended_ = false;
};

}  // namespace client::storage::pg
