// The text file stream: opening, closing, refilling with the line-end
// translation, and writing out with the first write error recorded.
#include "core/text_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rex {
namespace text_stream_internal {
namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

// Raw bytes are read to in[1..]: a CR held back from the previous chunk may
// have to be delivered before them, and the translation never produces more
// bytes than it consumes, so it can work in place.
constexpr std::size_t kLead = 1;

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writeback of a written file is started every few megabytes, so that the
// disk works while the run goes on and FlushTextFile's fsync waits only for
// the rest. A hint: where the system cannot (a pipe, a device) nothing
// changes.
constexpr off_t kWritebackChunk = 8 << 20;
off_t written = 0;         // bytes handed to write() since the open
off_t writeback_from = 0;  // first byte whose writeback was not started

void StartWriteback(std::size_t just_written) {
  written += static_cast<off_t>(just_written);
  if (written - writeback_from < kWritebackChunk) return;
  ::sync_file_range(stream.fd, writeback_from, written - writeback_from, SYNC_FILE_RANGE_WRITE);
  writeback_from = written;
}

void Reset() {
  written = writeback_from = 0;
  stream.fd = -1;
  stream.mode = 0;
  stream.in = {};
  stream.out = {};
  stream.pos = stream.end = stream.fill = 0;
  stream.at_end = stream.failed = stream.pending_cr = false;
}

}  // namespace

std::uint16_t Refill() {
  Stream& s = stream;
  if (s.mode != kModeRead) return 4;
  std::uint8_t* buf = s.in.data();
  for (;;) {
    if (s.failed) return 4;
    if (s.at_end) return 1;
    ssize_t n = ::read(s.fd, buf + kLead, s.in.size() - kLead);
    if (n < 0) {
      if (errno == EINTR) continue;
      s.failed = true;
      return 4;
    }
    std::size_t out = 0;
    if (n == 0) {
      s.at_end = true;
      if (s.pending_cr) buf[out++] = '\r';
      s.pending_cr = false;
    } else {
      const std::uint8_t* p = buf + kLead;
      const std::uint8_t* const e = p + n;
      if (s.pending_cr) {
        s.pending_cr = false;
        if (*p != '\n') buf[out++] = '\r';  // a lone CR stays a CR
      }
      while (p < e) {
        std::uint8_t b = *p++;
        if (b == 26) {  // Ctrl-Z: the input ends here for good
          s.at_end = true;
          break;
        }
        if (b == '\r') {
          if (p == e) {  // the next chunk decides
            s.pending_cr = true;
            break;
          }
          if (*p == '\n') continue;  // CR LF arrives as LF
        }
        buf[out++] = b;
      }
    }
    s.pos = 0;
    s.end = out;
    if (out > 0) return 0;
  }
}

bool Drain() {
  Stream& s = stream;
  if (s.mode != kModeWrite) return false;
  if (s.fill > 0 && !s.failed) {
    if (WriteAll(s.fd, s.out.data(), s.fill))
      StartWriteback(s.fill);
    else
      s.failed = true;
  }
  s.fill = 0;  // after a failure the bytes are dropped; the error is kept
  return true;
}

}  // namespace text_stream_internal

using namespace text_stream_internal;

std::uint16_t OpenTextFile(const char* name, std::uint16_t mode) {
  if (name == nullptr || (mode != kModeRead && mode != kModeWrite)) return 4;
  int flags = mode == kModeRead ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
  int fd = ::open(name, flags | O_CLOEXEC, 0666);
  if (fd < 0) return 4;
  if (stream.fd >= 0) CloseTextFile();
  Reset();
  stream.fd = fd;
  stream.mode = mode;
  if (mode == kModeRead)
    stream.in.resize(kBufferSize + kLead);
  else
    stream.out.resize(kBufferSize);
  line_counter = 1;
  byte_counter = 1;
  return 0;
}

std::uint16_t FlushTextFile() {
  if (stream.mode != kModeWrite) return 0;
  Drain();
  if (!stream.failed && ::fsync(stream.fd) != 0 && errno != EINVAL && errno != EROFS)
    stream.failed = true;  // EINVAL, EROFS: a pipe or device that cannot sync
  return stream.failed ? 4 : 0;
}

std::uint16_t CloseTextFile() {
  if (stream.fd < 0) return 0;
  bool writing = stream.mode == kModeWrite;
  if (writing) Drain();
  bool failed = writing && stream.failed;
  if (::close(stream.fd) != 0 && writing) failed = true;
  Reset();
  return failed ? 4 : 0;
}

void PutTextString(const char* text) {
  if (text == nullptr) return;
  PutTextBytes(text, std::strlen(text));
}

void PutTextBytes(const char* data, std::size_t length) {
  if (data == nullptr) return;
  const char* p = data;
  const char* const end = p + length;
  byte_counter += static_cast<std::uint32_t>(length);
  const bool writing = stream.mode == kModeWrite;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* const stop = lf != nullptr ? lf : end;
    while (writing && p < stop) {
      if (stream.fill == stream.out.size()) Drain();
      std::size_t n = std::min(stream.out.size() - stream.fill, static_cast<std::size_t>(stop - p));
      std::memcpy(stream.out.data() + stream.fill, p, n);
      stream.fill += n;
      p += n;
    }
    if (lf == nullptr) break;
    ++line_counter;
    if (writing) {
      if (stream.fill + 2 > stream.out.size()) Drain();
      stream.out[stream.fill++] = '\r';
      stream.out[stream.fill++] = '\n';
    }
    p = lf + 1;
  }
}

std::int32_t TextLineNumber() { return static_cast<std::int32_t>(line_counter); }
std::int32_t TextByteNumber() { return static_cast<std::int32_t>(byte_counter); }

}  // namespace rex
