// The fault hook of the client_testing library: per operation, a list of
// pending faults, each counting down the calls until it fires.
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

constexpr std::size_t kOps = static_cast<std::size_t>(Op::KVDSearch) + 1;

std::array<std::vector<Fault>, kOps>& Faults() {
  static std::array<std::vector<Fault>, kOps> faults;
  return faults;
}

}  // namespace

void FailCall(Op op, STATUS status, int nth) {
  if (nth < 1) nth = 1;
  Faults()[static_cast<std::size_t>(op)].push_back({nth, status});
}

void ClearFaults() {
  for (auto& list : Faults()) list.clear();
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
