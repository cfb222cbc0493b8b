// The test clock of the client_testing library: steady_clock plus an
// offset that AdvanceClock grows, or, once frozen, a fixed reading. Read by
// the stores' threads while a test moves it, so its state is atomic.
#include "client/testing/clock.h"

#if defined(REX_CLIENT_FAULTS) && REX_CLIENT_FAULTS

#include <atomic>
#include <limits>

namespace client::testing {
namespace {

using Rep = StoreClock::rep;
constexpr Rep kNotFrozen = std::numeric_limits<Rep>::min();

std::atomic<Rep> offset{0};
std::atomic<Rep> frozen_at{kNotFrozen};

Rep RealTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

StoreClock::time_point StoreClock::now() noexcept {
  Rep frozen = frozen_at.load(std::memory_order_acquire);
  Rep ticks = frozen != kNotFrozen ? frozen : RealTicks() + offset.load(std::memory_order_acquire);
  return time_point(duration(ticks));
}

void FreezeClock() {
  if (frozen_at.load() == kNotFrozen) frozen_at.store(StoreClock::now().time_since_epoch().count());
}

void AdvanceClock(StoreClock::duration by) {
  if (frozen_at.load() != kNotFrozen)
    frozen_at.fetch_add(by.count());
  else
    offset.fetch_add(by.count());
}

}  // namespace client::testing

#endif
