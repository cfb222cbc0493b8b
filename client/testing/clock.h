// The clock the stores pace their commits by (the age of a write
// transaction or batch, the linger of queued documents, the patience of the
// busy handler). In the production library it is std::chrono::steady_clock
// itself. In the client_testing library (REX_CLIENT_FAULTS=1) it is a clock
// that tests may freeze and move on by hand, so that a test of "commits
// after a second" or "is killed with a transaction open" does not depend on
// the machine's speed; unfrozen and never advanced, it reads as
// steady_clock does.
//
// Waits are expressed on this clock: a frozen clock makes a waiting thread
// wake after the real length of the wait it asked for, find the time not yet
// come, and wait again; it never spins.
// Used by tests/client/concurrency_test.cc.
#pragma once

#include <chrono>

namespace client::testing {

#if defined(REX_CLIENT_FAULTS) && REX_CLIENT_FAULTS

struct StoreClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<StoreClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// Stops the clock at its present reading; it moves from then on only by
// AdvanceClock.
void FreezeClock();
// Moves the clock on by `by`, frozen or not.
void AdvanceClock(StoreClock::duration by);

#else

using StoreClock = std::chrono::steady_clock;

#endif

}  // namespace client::testing
