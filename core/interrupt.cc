// The handler of SIGINT, SIGTERM and SIGHUP: record the first, clean up and
// end at the second.
#include "core/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace rex {
namespace {

// Lock-free atomics, so that the handler may use them on whichever thread
// the signal is delivered to.
std::atomic<int> caught{0};
std::atomic<void (*)()> action{nullptr};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<void (*)()>::is_always_lock_free);

void OnInterrupt(int signal) {
  int none = 0;
  if (caught.compare_exchange_strong(none, signal)) return;
  if (void (*clean_up)() = action.load()) clean_up();
  ::_exit(1);
}

}  // namespace

void CatchInterrupts() {
  caught.store(0);
  struct sigaction sa {};
  sa.sa_handler = &OnInterrupt;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

int InterruptSignal() { return caught.load(std::memory_order_relaxed); }

void SetInterruptAction(void (*clean_up)()) { action.store(clean_up); }

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace rex
