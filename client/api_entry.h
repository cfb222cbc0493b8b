// The one wrapper around every operation of client/api.h. No exception
// leaves the library: inside an operation, std::bad_alloc becomes
// kStatusNoMemory and any other exception kStatusDatabaseError; an
// operation whose result is not a STATUS gives the failure value its entry
// names (api.h says which). The wrapper is also where the test-only fault
// hook (client/testing/fault.h) sees each call.
#pragma once

#include <new>

#include "client/api.h"
#include "client/testing/fault.h"

namespace client {

// Runs `body`, the work of the STATUS operation `op`, and returns its
// status. A fault the hook holds for this call is returned without running
// body.
template <class Body>
STATUS GuardStatus(testing::Op op, Body&& body) noexcept {
  STATUS status;
  if (testing::ShouldFail(op, &status)) return status;
  testing::RunningOperation running(op);
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  } catch (...) {
    return kStatusDatabaseError;
  }
}

// Runs `body`, the work of operation `op` whose result is not a STATUS;
// when an exception leaves it, returns on_exception() instead, which must
// not throw.
template <class Body, class OnException>
auto Guard(testing::Op op, Body&& body, OnException&& on_exception) noexcept -> decltype(body()) {
  testing::RunningOperation running(op);
  try {
    return body();
  } catch (...) {
    return on_exception();
  }
}

}  // namespace client
