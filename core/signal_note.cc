// The second signal's diagnostic: prepared text, published position, and its
// writing with nothing but write(2).
#include "core/signal_note.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

namespace rex {
namespace {

volatile std::sig_atomic_t note_fd = -1;
volatile std::sig_atomic_t position_line = 0;
volatile std::sig_atomic_t position_byte = 0;
char head[256];  // CR LF "ERROR: " message " " CR LF "Near line number "
std::size_t head_length = 0;

void AppendHead(const char* text) {
  std::size_t n = std::min(std::strlen(text), sizeof head - head_length);
  std::memcpy(head + head_length, text, n);
  head_length += n;
}

// The decimal digits of `value` at `out`; returns their end.
char* PutNumber(char* out, long value) {
  char digits[24];
  int n = 0;
  unsigned long v =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

void PrepareSignalNote(int log_fd, const char* message) {
  note_fd = -1;
  head_length = 0;
  AppendHead("\r\nERROR: ");
  AppendHead(message);
  AppendHead(" \r\nNear line number ");
  position_line = 0;
  position_byte = 0;
  note_fd = log_fd;
}

void PublishSignalNotePosition(std::int32_t line, std::int32_t byte) {
  position_line = line;
  position_byte = byte;
}

void WriteSignalNote() {
  const int fd = note_fd;
  if (fd < 0) return;
  note_fd = -1;
  char entry[sizeof head + 64];
  std::memcpy(entry, head, head_length);
  char* p = PutNumber(entry + head_length, position_line);
  std::memcpy(p, ", byte number ", 14);
  p = PutNumber(p + 14, position_byte);
  std::memcpy(p, ".\r\n", 3);
  p += 3;
  for (const char* q = entry; q < p;) {
    ssize_t n = ::write(fd, q, static_cast<std::size_t>(p - q));
    if (n <= 0) break;
    q += n;
  }
}

void SignalNoteNotNeeded() { note_fd = -1; }

}  // namespace rex
