// The handle registry: a table of slots indexed by handle, grown on demand,
// with a cursor that issues handles in rising order.
#include "client/handles.h"

#include <utility>
#include <vector>

namespace client {
namespace {

constexpr int kMaxSlots = 65536;  // handle 0 is never issued

struct Slot {
  HandleKind kind = HandleKind::kFree;
  std::unique_ptr<HandleObject> object;
};

struct Registry {
  std::vector<Slot> slots = std::vector<Slot>(1);  // slot 0 stays free
  int cursor = 1;                                  // where the next search starts
  int live = 0;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

HANDLE IssueHandle(HandleKind kind, std::unique_ptr<HandleObject> object) {
  Registry& r = TheRegistry();
  if (kind == HandleKind::kFree || object == nullptr || r.live >= kMaxSlots - 1) return 0;
  int index = 0;
  if (r.cursor >= static_cast<int>(r.slots.size()) &&
      static_cast<int>(r.slots.size()) < kMaxSlots) {
    r.slots.emplace_back();
    index = static_cast<int>(r.slots.size()) - 1;
  } else {
    int n = static_cast<int>(r.slots.size());
    for (int step = 0; step < n; ++step) {
      int i = (r.cursor + step) % n;
      if (i != 0 && r.slots[i].kind == HandleKind::kFree) {
        index = i;
        break;
      }
    }
    if (index == 0) return 0;
  }
  r.slots[index].kind = kind;
  r.slots[index].object = std::move(object);
  r.cursor = index + 1;
  if (r.cursor >= kMaxSlots) r.cursor = 1;
  ++r.live;
  return static_cast<HANDLE>(index);
}

HandleObject* LookupHandle(HANDLE handle, HandleKind kind) {
  Registry& r = TheRegistry();
  if (handle == 0 || handle >= r.slots.size()) return nullptr;
  Slot& s = r.slots[handle];
  return s.kind == kind ? s.object.get() : nullptr;
}

bool ReleaseHandle(HANDLE handle, HandleKind kind) {
  Registry& r = TheRegistry();
  if (handle == 0 || handle >= r.slots.size()) return false;
  Slot& s = r.slots[handle];
  if (s.kind != kind || kind == HandleKind::kFree) return false;
  // Free the slot before the object goes, since its destructor may release
  // further handles (a document its value blocks).
  std::unique_ptr<HandleObject> object = std::move(s.object);
  s.kind = HandleKind::kFree;
  --r.live;
  object.reset();
  return true;
}

void ReleaseAll(HandleKind kind) {
  Registry& r = TheRegistry();
  for (int i = static_cast<int>(r.slots.size()) - 1; i > 0; --i)
    if (r.slots[i].kind == kind) ReleaseHandle(static_cast<HANDLE>(i), kind);
}

namespace handles_internal {
int SlotCount() { return static_cast<int>(TheRegistry().slots.size()); }
HandleKind SlotKind(int index) { return TheRegistry().slots[index].kind; }
HandleObject* SlotObject(int index) { return TheRegistry().slots[index].object.get(); }
}  // namespace handles_internal

}  // namespace client
