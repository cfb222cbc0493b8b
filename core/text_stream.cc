// The text file stream: opening (the kinds of file that can be read),
// closing, refilling with the line-end translation and the byte order mark,
// handing full buffer halves to the writer (first write error recorded), and
// bringing the position counters up to date.
#include "core/text_stream.h"

#include "core/byte_scan.h"
#include "core/file_sync.h"
#include "core/output_file.h"
#include "core/text_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rex {
namespace text_stream_internal {
namespace {

// Number of LF bytes in [p, e).
std::uint32_t CountLineFeeds(const std::uint8_t* p, const std::uint8_t* e) {
  return static_cast<std::uint32_t>(CountByte(p, e, '\n'));
}

// Counts the bytes between `counted` and `pos` into the counters.
void SyncCounters() {
  Stream& s = stream;
  const std::uint8_t* b = buffer.data();
  if (s.mode == kModeRead) {
    if (s.pos >= s.counted) {
      byte_counter += static_cast<std::uint32_t>(s.pos - s.counted);
      line_counter += CountLineFeeds(b + s.counted, b + s.pos);
    } else {  // bytes were pushed back behind what was counted
      byte_counter -= static_cast<std::uint32_t>(s.counted - s.pos);
      line_counter -= CountLineFeeds(b + s.pos, b + s.counted);
    }
  } else if (s.mode == kModeWrite) {
    // Each LF accepted put CR LF into the buffer; every other byte one byte.
    std::uint32_t lfs = CountLineFeeds(b + s.counted, b + s.pos);
    byte_counter += static_cast<std::uint32_t>(s.pos - s.counted) - lfs;
    line_counter += lfs;
  }
  s.counted = s.pos;
}

// Copies the bytes of [p, limit) before its first CR to `out` (REQUIRES:
// out <= p in the same buffer, or a buffer apart) and moves `out` past them; returns the CR's
// position, or `limit` when there is none. One pass: on x86-64 32 bytes are tested and moved at a
// time, in place of a search and a move for each line.
std::uint8_t* CopyUntilCr(std::uint8_t* p, std::uint8_t* limit, std::uint8_t*& out) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  while (limit - p >= 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, cr))) |
                      (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, cr))) << 16);
    if (mask == 0) {
      // Every byte of the block is read before any is stored, so a store
      // that overlaps the bytes still to be read is safe.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
      out += 32;
      p += 32;
      continue;
    }
    // The k bytes before the CR, as two words that may overlap, both read
    // before either is stored; the bytes from the CR on stay untouched.
    const auto k = static_cast<std::size_t>(__builtin_ctz(mask));
    if (k >= 16) {
      const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k - 16), tail);
    } else if (k >= 8) {
      std::uint64_t head, tail;
      std::memcpy(&head, p, 8);
      std::memcpy(&tail, p + k - 8, 8);
      std::memcpy(out, &head, 8);
      std::memcpy(out + k - 8, &tail, 8);
    } else if (k >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + k - 4, 4);
      std::memcpy(out, &head, 4);
      std::memcpy(out + k - 4, &tail, 4);
    } else {
      for (std::size_t i = 0; i < k; ++i) out[i] = p[i];
    }
    out += k;
    return p + k;
  }
#endif
  while (p < limit && *p != '\r') *out++ = *p++;
  return p;
}

TextFileWriter writer;
OutputFile output;     // the written text file
int commit_error = 0;  // TextFileError once the file is committed or closed

// The raw tap (EnableRawTap). A refill reads into `chunk`, which keeps the
// raw bytes [chunk_start, read) of the file, and translates them into the
// stream's buffer; `kept` holds raw bytes [origin, ...) that a record began
// before the chunk: the part of the chunks before it from the mark on,
// carried over at each refill, and, when a span from the mark was asked
// for, as much of the chunk as it needed. The last refill's translated byte
// `first` stands at raw offset `base`, and `dropped` holds, in rising order,
// the indexes of that refill's translated LFs whose CR was dropped (a CR LF
// pair). Raw bytes are thus copied only for the record that a chunk cuts.
struct RawTap {
  bool on = false;
  std::uint64_t read = 0;
  std::uint64_t chunk_start = 0;
  std::uint64_t origin = 0;
  std::uint64_t mark = 0;
  std::uint64_t base = 0;
  std::vector<std::uint8_t> chunk;
  std::vector<std::uint8_t> kept;
  std::vector<std::uint32_t> dropped;
};
RawTap raw_tap;

TextReadGate read_gate = nullptr;

void Reset() {
  stream = Stream{};
  raw_tap.on = false;
  raw_tap.read = raw_tap.chunk_start = raw_tap.origin = raw_tap.mark = raw_tap.base = 0;
  raw_tap.kept.clear();
  raw_tap.dropped.clear();
}

// Whether a read may be made now: the gate is asked before a read that may
// wait, and after one that a signal interrupted. A read given up marks the
// stream interrupted.
bool ReadAllowed(Stream& s, bool after_signal) {
  if (read_gate == nullptr || (!s.may_block && !after_signal)) return true;
  if (read_gate(s.fd)) return true;
  s.interrupted = true;
  return false;
}

// Makes `kept` hold the raw bytes [mark, end) (REQUIRES: mark below
// chunk_start; end no further than read), taking what it lacks from the
// chunk.
void KeepRawTo(std::uint64_t end) {
  RawTap& t = raw_tap;
  if (t.mark > t.origin) {
    const std::uint64_t drop = std::min<std::uint64_t>(t.mark - t.origin, t.kept.size());
    t.kept.erase(t.kept.begin(), t.kept.begin() + static_cast<std::ptrdiff_t>(drop));
    t.origin = t.mark;
  }
  const std::uint64_t have = t.origin + t.kept.size();
  if (end > have) {
    const std::uint8_t* from = t.chunk.data() + (have - t.chunk_start);
    t.kept.insert(t.kept.end(), from, from + (end - have));
  }
}

// Before a refill reads into the chunk: the raw bytes from the mark on that
// the chunk holds are carried over into `kept`.
void CarryRawTail() {
  RawTap& t = raw_tap;
  if (t.mark >= t.read) {
    t.kept.clear();
    t.origin = t.mark;
  } else if (t.mark >= t.chunk_start) {
    t.kept.assign(t.chunk.data() + (t.mark - t.chunk_start),
                  t.chunk.data() + (t.read - t.chunk_start));
    t.origin = t.mark;
  } else {
    KeepRawTo(t.read);
  }
}

// After a refill read `n` raw bytes into the chunk (after a byte order mark
// of `bom` bytes, which is no part of any record).
void TapRawBytes(ssize_t n, std::size_t bom) {
  RawTap& t = raw_tap;
  if (t.read == 0 && bom != 0) t.origin = t.mark = bom;
  t.chunk_start = t.read + bom;
  t.read = t.chunk_start + static_cast<std::size_t>(n);
  t.dropped.clear();
}

constexpr std::uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// The first raw bytes of a file read: read on until the first three bytes
// are known (a pipe may deliver fewer), and drop the UTF-8 byte order mark
// when they are one; it counts as three bytes read. Returns the number of
// raw bytes left at `to`, or -1 for a read error.
ssize_t ReadFirstBytes(Stream& s, std::uint8_t* to, std::size_t* bom) {
  std::size_t got = 0;
  bool ended = false;
  bool dropped = false;
  for (;;) {
    // Given up by the read gate: what came is delivered, the rest not read.
    if (!ReadAllowed(s, false)) break;
    ssize_t n = ::read(s.fd, to + got, kBufferSize - got);
    if (n < 0) {
      if (errno == EINTR && ReadAllowed(s, true)) continue;
      if (errno == EINTR) break;
      return -1;
    }
    got += static_cast<std::size_t>(n);
    ended = n == 0;
    if (!dropped && got >= sizeof kByteOrderMark &&
        std::memcmp(to, kByteOrderMark, sizeof kByteOrderMark) == 0) {
      got -= sizeof kByteOrderMark;
      std::memmove(to, to + sizeof kByteOrderMark, got);
      byte_counter += sizeof kByteOrderMark;
      *bom = sizeof kByteOrderMark;
      dropped = true;
    }
    // Done once the mark is decided and some bytes (or the end) are there.
    bool decided =
        dropped || got >= sizeof kByteOrderMark || std::memcmp(to, kByteOrderMark, got) != 0;
    if (ended || (decided && got > 0)) break;
  }
  s.at_start = false;
  return static_cast<ssize_t>(got);
}

// A text file is read from a regular file, a pipe or a character device
// (/dev/stdin, a terminal); a folder or anything else cannot be read as one.
bool Readable(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
}

bool IsRegularFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Hands the filled half to the writer and goes on in the other one, which
// the writer has finished with.
void Drain() {
  Stream& s = stream;
  SyncCounters();
  if (s.pos > s.start && !s.failed) {
    if (writer.Wait())
      writer.Write(buffer.data() + s.start, s.pos - s.start);
    else
      s.failed = true;
  }
  // After a failure the bytes are dropped; the error is kept.
  s.start = s.start == 0 ? kBufferSize : 0;
  s.pos = s.counted = s.start;
  s.end = s.start + kBufferSize;
}

// Waits for the writer (with `synced`, for its early sync too); records a
// failed write or sync.
void WaitForWriter(bool synced = false) {
  if (!writer.Wait(synced)) stream.failed = true;
}

}  // namespace

StreamResult Refill() {
  Stream& s = stream;
  if (s.mode != kModeRead) return kStreamIoError;
  SyncCounters();
  std::uint8_t* buf = buffer.data();
  if (s.end > s.first) {  // the byte before the coming ones
    s.before_first = buf[s.end - 1];
    s.has_before = true;
  }
  for (;;) {
    if (s.failed) return kStreamIoError;
    if (s.at_end) return kStreamEndOfInput;
    if (!s.at_start && !ReadAllowed(s, false)) return kStreamEndOfInput;
    const bool tap = raw_tap.on;
    // With the tap the raw bytes are read into its chunk and translated from
    // there, so that they stay as they stand; else in place.
    if (tap) CarryRawTail();
    std::uint8_t* const src = tap ? raw_tap.chunk.data() : buf + kLead;
    std::size_t bom = 0;
    ssize_t n = s.at_start ? ReadFirstBytes(s, src, &bom) : ::read(s.fd, src, kBufferSize);
    if (n < 0) {
      if (errno == EINTR && ReadAllowed(s, true)) continue;
      if (errno == EINTR) return kStreamEndOfInput;
      s.failed = true;
      return kStreamIoError;
    }
    if (n == 0 && s.interrupted) return kStreamEndOfInput;  // not the end of the file
    if (tap) {
      TapRawBytes(n, bom);
      // A CR held back from the last chunk stands before this chunk's bytes.
      raw_tap.base = raw_tap.read - static_cast<std::size_t>(n) - (s.pending_cr ? 1 : 0);
    }
    std::uint8_t* first = buf + kLead;
    std::uint8_t* const raw_end = src + n;
    std::uint8_t* out = first;  // translated bytes end here
    if (n == 0) {
      s.at_end = true;
      out = buf;
      if (s.pending_cr) *out++ = '\r';
      s.pending_cr = false;
      first = buf;
    } else {
      std::uint8_t* p = src;
      if (s.pending_cr) {  // the CR that ended the last chunk
        s.pending_cr = false;
        if (*p != '\n') {  // a lone CR stays a CR, delivered before this chunk
          buf[0] = '\r';
          first = buf;
        } else if (tap) {
          raw_tap.dropped.push_back(kLead);
        }
      }
      // A byte 26 (Ctrl-Z) ends the input for good: nothing behind it counts.
      std::uint8_t* limit = static_cast<std::uint8_t*>(std::memchr(p, 26, raw_end - p));
      if (limit != nullptr)
        s.at_end = true;
      else
        limit = raw_end;
      // Copy segments between CRs to `out`, dropping each CR that an LF
      // follows. In place, `out` trails `p` only once a CR has been dropped;
      // from the tap's chunk it writes into the buffer apart.
      while (p < limit) {
        p = CopyUntilCr(p, limit, out);
        if (p == limit) break;
        ++p;                 // past the CR
        if (p == raw_end) {  // the next chunk decides
          s.pending_cr = true;
          break;
        }
        if (p == limit || *p != '\n')
          *out++ = '\r';  // a lone CR stays a CR
        else if (tap)
          raw_tap.dropped.push_back(static_cast<std::uint32_t>(out - buf));
      }
    }
    s.pos = s.counted = s.first = static_cast<std::size_t>(first - buf);
    s.end = static_cast<std::size_t>(out - buf);
    if (out != first) return kStreamOk;
  }
}

bool MakeRoom(std::uint8_t byte) {
  if (stream.mode != kModeWrite) {  // nothing to write to: only count
    ++byte_counter;
    if (byte == '\n') ++line_counter;
    return false;
  }
  Drain();
  return true;
}

}  // namespace text_stream_internal

using namespace text_stream_internal;

StreamResult OpenTextFile(const char* name, std::uint16_t mode, const RunFiles* files,
                          std::size_t index) {
  if (name == nullptr || (mode != kModeRead && mode != kModeWrite)) return kStreamIoError;
  if (stream.fd >= 0) CloseTextFile();
  int fd = -1;
  if (mode == kModeRead) {
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kStreamIoError;
    if (!Readable(fd)) {
      ::close(fd);
      return kStreamIoError;
    }
  } else {
    if (!output.Open(name, files, index)) return kStreamIoError;
    fd = output.fd();
    commit_error = 0;
  }
  Reset();
  stream.fd = fd;
  stream.mode = mode;
  // Reading: nothing is ready yet. Writing: the whole buffer is free.
  stream.end = mode == kModeRead ? 0 : kBufferSize;
  stream.at_start = mode == kModeRead;
  stream.may_block = mode == kModeRead && !IsRegularFile(fd);
  if (mode == kModeWrite) writer.Start(fd);
  line_counter = 1;
  byte_counter = 1;
  return kStreamOk;
}

StreamResult FlushTextFile() {
  if (stream.mode != kModeWrite) return kStreamOk;
  Drain();
  WaitForWriter(true);  // a failed early sync may be reported to it alone
  if (!stream.failed && SyncFile(stream.fd, SyncKind::kFile) != 0) stream.failed = true;
  return stream.failed ? kStreamIoError : kStreamOk;
}

StreamResult CommitTextFile() {
  if (stream.mode != kModeWrite) return kStreamOk;
  Drain();
  WaitForWriter(true);
  writer.Stop();
  // The output syncs the file before it closes and renames it.
  bool ok = !stream.failed && output.Commit();
  if (!ok) output.Discard();
  commit_error = writer.Error();
  Reset();
  return ok ? kStreamOk : kStreamIoError;
}

int TextFileError() { return stream.mode == kModeWrite ? writer.Error() : commit_error; }

void RemoveNewTextFileNow() { output.RemoveNewFileNow(); }

StreamResult CloseTextFile() {
  if (stream.fd < 0) return kStreamOk;
  bool writing = stream.mode == kModeWrite;
  if (writing) {
    Drain();
    WaitForWriter();
    writer.Stop();
  } else {
    SyncCounters();
  }
  bool failed = writing && stream.failed;
  if (writing ? !output.Discard() : ::close(stream.fd) != 0) failed = writing;
  if (writing) commit_error = writer.Error();
  Reset();
  return failed ? kStreamIoError : kStreamOk;
}

std::int64_t TextFileOffset() {
  if (stream.fd < 0) return -1;
  off_t offset = ::lseek(stream.fd, 0, SEEK_CUR);
  return offset < 0 ? -1 : static_cast<std::int64_t>(offset);
}

void PutTextString(const char* text) {
  if (text == nullptr) return;
  PutTextBytes(text, std::strlen(text));
}

void PutTextBytes(const char* data, std::size_t length) {
  if (data == nullptr) return;
  if (stream.mode != kModeWrite) {
    for (std::size_t i = 0; i < length; ++i) PutTextChar(static_cast<std::uint8_t>(data[i]));
    return;
  }
  // Copy runs without an LF at once. The counters are moved here, for the
  // bytes just copied, so that they are not counted a second time later:
  // `counted` follows `pos`.
  SyncCounters();
  const char* p = data;
  const char* const e = p + length;
  while (p < e) {
    const char* lf =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
    const char* run_end = lf != nullptr ? lf : e;
    while (p < run_end) {
      if (stream.pos == stream.end) Drain();
      std::size_t n = std::min(static_cast<std::size_t>(run_end - p), stream.end - stream.pos);
      std::memcpy(buffer.data() + stream.pos, p, n);
      stream.pos += n;
      stream.counted = stream.pos;
      byte_counter += static_cast<std::uint32_t>(n);
      p += n;
    }
    if (lf == nullptr) break;
    if (stream.end - stream.pos < 2) Drain();
    buffer[stream.pos++] = '\r';
    buffer[stream.pos++] = '\n';
    stream.counted = stream.pos;
    ++byte_counter;
    ++line_counter;
    ++p;
  }
}

StreamResult GetTextLine(std::string* line, std::size_t limit, bool* too_long) {
  line->clear();
  *too_long = false;
  bool any = false;
  for (;;) {
    if (stream.pos == stream.end) {
      const StreamResult r = Refill();
      if (r == kStreamEndOfInput) return any ? kStreamOk : kStreamEndOfInput;
      if (r != kStreamOk) return r;
    }
    const std::uint8_t* p = buffer.data() + stream.pos;
    const std::size_t n = stream.end - stream.pos;
    const void* lf = std::memchr(p, '\n', n);
    const std::size_t take =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - p + 1) : n;
    const std::size_t room = limit > line->size() ? limit - line->size() : 0;
    if (take > room) *too_long = true;
    line->append(reinterpret_cast<const char*>(p), take < room ? take : room);
    stream.pos += take;
    any = true;
    if (lf != nullptr) return kStreamOk;
  }
}

void PutRawTextBytes(const char* data, std::size_t length) {
  if (data == nullptr) return;
  if (stream.mode != kModeWrite) {  // nothing to write to: only count
    byte_counter += static_cast<std::uint32_t>(length);
    line_counter += CountLineFeeds(reinterpret_cast<const std::uint8_t*>(data),
                                   reinterpret_cast<const std::uint8_t*>(data) + length);
    return;
  }
  // The bytes are counted here as they are copied, and `counted` follows
  // `pos`, so that SyncCounters does not take their LFs for CR LF pairs.
  SyncCounters();
  const auto* p = reinterpret_cast<const std::uint8_t*>(data);
  const std::uint8_t* const e = p + length;
  while (p < e) {
    if (stream.pos == stream.end) Drain();
    std::size_t n = std::min(static_cast<std::size_t>(e - p), stream.end - stream.pos);
    std::memcpy(buffer.data() + stream.pos, p, n);
    stream.pos += n;
    stream.counted = stream.pos;
    byte_counter += static_cast<std::uint32_t>(n);
    line_counter += CountLineFeeds(p, p + n);
    p += n;
  }
}

std::uint8_t* text_stream_internal::MakeWriteRoom(std::size_t size) {
  if (stream.mode != kModeWrite) return nullptr;
  if (stream.end - stream.pos < size)
    Drain();
  else
    SyncCounters();
  return buffer.data() + stream.pos;
}

void SetTextReadGate(TextReadGate gate) { read_gate = gate; }

bool TextReadInterrupted() { return stream.interrupted; }

bool PreviousTextByte(std::uint8_t* byte) {
  const Stream& s = stream;
  if (s.mode != kModeRead) return false;
  if (s.pos > s.first) {
    *byte = buffer[s.pos - 1];
    return true;
  }
  *byte = s.before_first;
  return s.has_before;
}

void EnableRawTap() {
  if (stream.mode != kModeRead || !stream.at_start) return;
  raw_tap.on = true;
  raw_tap.chunk.resize(kBufferSize);
}

std::uint64_t RawTextOffset() {
  const RawTap& t = raw_tap;
  if (!t.on) return 0;
  const std::size_t pos = stream.pos;
  // Each LF before `pos` whose CR was dropped stands for two raw bytes.
  auto crs = static_cast<std::uint64_t>(
      std::lower_bound(t.dropped.begin(), t.dropped.end(), static_cast<std::uint32_t>(pos)) -
      t.dropped.begin());
  return t.base + pos - stream.first + crs;  // pos may be first - 1 (a byte pushed back)
}

std::span<const std::uint8_t> RawTextFromMark(std::uint64_t end) {
  RawTap& t = raw_tap;
  if (!t.on || end < t.mark) return {};
  const auto size = static_cast<std::size_t>(end - t.mark);
  if (t.mark >= t.chunk_start) return {t.chunk.data() + (t.mark - t.chunk_start), size};
  KeepRawTo(end);
  return {t.kept.data() + (t.mark - t.origin), size};
}

void MarkRawText(std::uint64_t at) {
  if (raw_tap.on && at >= raw_tap.mark) raw_tap.mark = at;
}

std::int32_t TextLineNumber() {
  SyncCounters();
  return static_cast<std::int32_t>(line_counter);
}

std::int32_t TextByteNumber() {
  SyncCounters();
  return static_cast<std::int32_t>(byte_counter);
}

}  // namespace rex
