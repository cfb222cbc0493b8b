// The fault hook of the client_testing library: per operation, a list of
// pending faults, each counting down the calls until it fires; and one
// pending allocation fault, counting down the allocations made while its
// operation is the innermost one running on this thread.
#include "client/testing/fault.h"

#if defined(REX_CLIENT_FAULTS) && REX_CLIENT_FAULTS

#include <array>
#include <vector>

namespace client::testing {
namespace {

struct Fault {
  int remaining;
  STATUS status;
};

constexpr std::size_t kOps = static_cast<std::size_t>(Op::kCount);

std::array<std::vector<Fault>, kOps>& Faults() {
  static std::array<std::vector<Fault>, kOps> faults;
  return faults;
}

// Plain thread-local words: operator new reads them, so they must neither
// allocate nor need construction.
constexpr int kNoOp = -1;
thread_local int running_op = kNoOp;
thread_local int allocation_op = kNoOp;
thread_local int allocations_left = 0;

}  // namespace

void FailAllocation(Op op, int nth) {
  allocation_op = static_cast<int>(op);
  allocations_left = nth < 1 ? 1 : nth;
}

bool AllocationMustFail() {
  if (allocation_op == kNoOp || running_op != allocation_op) return false;
  if (--allocations_left > 0) return false;
  allocation_op = kNoOp;
  return true;
}

RunningOperation::RunningOperation(Op op) : previous_(running_op) {
  running_op = static_cast<int>(op);
}

RunningOperation::~RunningOperation() { running_op = previous_; }

void FailCall(Op op, STATUS status, int nth) {
  if (nth < 1) nth = 1;
  Faults()[static_cast<std::size_t>(op)].push_back({nth, status});
}

void ClearFaults() {
  for (auto& list : Faults()) list.clear();
  allocation_op = kNoOp;
}

bool ShouldFail(Op op, STATUS* status) {
  std::vector<Fault>& list = Faults()[static_cast<std::size_t>(op)];
  if (list.empty()) return false;
  bool fire = false;
  for (std::size_t i = 0; i < list.size();) {
    if (--list[i].remaining == 0) {
      if (!fire && status != nullptr) *status = list[i].status;
      fire = true;
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return fire;
}

}  // namespace client::testing

#endif
