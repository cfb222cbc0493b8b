// The handler of SIGINT, SIGTERM and SIGHUP: record the first, clean up and
// end at the second.
#include "core/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace rex {
namespace {

// Lock-free atomics, so that the handler may use them on whichever thread
// the signal is delivered to.
std::atomic<int> caught{0};
std::atomic<void (*)()> action{nullptr};
// The first signal writes a byte to wake[1], which a WaitReadableOrInterrupt
// on any thread sees.
int wake[2] = {-1, -1};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<void (*)()>::is_always_lock_free);

void OnInterrupt(int signal) {
  int none = 0;
  if (caught.compare_exchange_strong(none, signal)) {
    if (wake[1] >= 0) {
      const int saved = errno;
      ssize_t ignored = ::write(wake[1], "", 1);  // a full pipe wakes its reader already
      (void)ignored;
      errno = saved;
    }
    return;
  }
  if (void (*clean_up)() = action.load()) clean_up();
  ::_exit(1);
}

}  // namespace

void CatchInterrupts() {
  if (wake[0] < 0 && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  char drained[16];
  while (wake[0] >= 0 && ::read(wake[0], drained, sizeof drained) > 0) {
  }
  caught.store(0);
  struct sigaction sa {};
  sa.sa_handler = &OnInterrupt;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

int InterruptSignal() { return caught.load(std::memory_order_relaxed); }

void SetInterruptAction(void (*clean_up)()) { action.store(clean_up); }

bool WaitReadableOrInterrupt(int fd) {
  for (;;) {
    if (caught != 0) return false;
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int n = ::poll(fds, wake[0] >= 0 ? 2 : 1, -1);
    if (caught != 0) return false;
    if (n < 0 && errno == EINTR) continue;
    // Readable, ended or failed, or poll itself failed: the read tells which.
    if (n < 0 || fds[0].revents != 0) return true;
  }
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void IgnoreFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace rex
