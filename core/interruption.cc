// The signal handlers, the request flag, the pipe that wakes a waiting read,
// and the diagnostic of a second signal.
#include "core/interruption.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace rex {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t requested = 0;
volatile std::sig_atomic_t note_written = 0;  // 1: nothing more to write
volatile std::sig_atomic_t position_line = 0;
volatile std::sig_atomic_t position_byte = 0;
int note_fd = -1;
char note_head[256];  // CR LF "ERROR: " message " " CR LF "Near line number "
std::size_t note_head_length = 0;
int wake[2] = {-1, -1};  // the handler writes a byte to wake[1]
struct sigaction earlier[sizeof kSignals / sizeof kSignals[0]];
bool caught = false;

// Appends the decimal digits of `value` at `out`; returns their end.
char* PutNumber(char* out, long value) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  unsigned long v =
      negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  return out;
}

void WriteNote() {
  if (note_fd < 0 || note_written) return;
  char entry[sizeof note_head + 64];
  std::memcpy(entry, note_head, note_head_length);
  char* p = entry + note_head_length;
  p = PutNumber(p, position_line);
  std::memcpy(p, ", byte number ", 14);
  p += 14;
  p = PutNumber(p, position_byte);
  std::memcpy(p, ".\r\n", 3);
  p += 3;
  const char* q = entry;
  while (q < p) {
    ssize_t n = ::write(note_fd, q, static_cast<std::size_t>(p - q));
    if (n <= 0) break;
    q += n;
  }
}

void OnSignal(int) {
  const int saved_errno = errno;
  if (requested) {
    WriteNote();
    ::_exit(1);
  }
  requested = 1;
  if (wake[1] >= 0) {
    ssize_t ignored = ::write(wake[1], "", 1);  // a full pipe is awake already
    (void)ignored;
  }
  errno = saved_errno;
}

void AppendHead(const char* text) {
  std::size_t n = std::strlen(text);
  n = std::min(n, sizeof note_head - note_head_length);
  std::memcpy(note_head + note_head_length, text, n);
  note_head_length += n;
}

}  // namespace

void CatchInterruptions(int log_fd, const char* message) {
  if (caught) ReleaseInterruptions();
  requested = 0;
  note_written = 0;
  position_line = 0;
  position_byte = 0;
  note_fd = log_fd;
  note_head_length = 0;
  AppendHead("\r\nERROR: ");
  AppendHead(message != nullptr ? message : "");
  AppendHead(" \r\nNear line number ");
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);  // one handler at a time
  action.sa_flags = 0;                                   // no SA_RESTART: a waiting read returns
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    ::sigaction(kSignals[i], &action, &earlier[i]);
  caught = true;
}

void ReleaseInterruptions() {
  if (!caught) return;
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    ::sigaction(kSignals[i], &earlier[i], nullptr);
  for (int& fd : wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  note_fd = -1;
  caught = false;
}

bool InterruptRequested() { return requested != 0; }

bool WaitUnlessInterrupted(int fd) {
  for (;;) {
    if (requested) return false;
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int n = ::poll(fds, wake[0] >= 0 ? 2 : 1, -1);
    if (requested) return false;
    if (n < 0 && errno == EINTR) continue;
    // Readable, ended, failed, or poll itself failed: the read tells which.
    if (n < 0 || fds[0].revents != 0) return true;
  }
}

void PublishPosition(std::int32_t line, std::int32_t byte) {
  position_line = line;
  position_byte = byte;
}

void InterruptionLogged() { note_written = 1; }

}  // namespace rex
