// The handle registry: issuing handles in rising order from a cursor, and
// releasing them.
#include "client/handles.h"

#include <utility>
#include <vector>

namespace client {
namespace handles_internal {

Registry registry;

// At process exit: empty every slot first, then destroy the objects, whose
// destructors may still look handles up (and find none).
Registry::~Registry() {
  std::vector<std::unique_ptr<HandleObject>> objects_left;
  for (int i = 0; i < kSlots; ++i) {
    if (owned[i] != nullptr) objects_left.push_back(std::move(owned[i]));
    kinds[i] = HandleKind::kFree;
    objects[i] = nullptr;
  }
  live = 0;
  objects_left.clear();
}

}  // namespace handles_internal

namespace {

using handles_internal::kSlots;
using handles_internal::registry;

HANDLE Issue(HandleKind kind, HandleObject* object, std::unique_ptr<HandleObject> owned) {
  if (kind == HandleKind::kFree || object == nullptr || registry.live >= kSlots - 1) return 0;
  int index = 0;
  for (int step = 0; step < kSlots; ++step) {
    int i = (registry.cursor + step) % kSlots;
    if (i != 0 && registry.kinds[i] == HandleKind::kFree) {
      index = i;
      break;
    }
  }
  if (index == 0) return 0;
  registry.kinds[index] = kind;
  registry.objects[index] = object;
  registry.owned[index] = std::move(owned);
  registry.cursor = index + 1 < kSlots ? index + 1 : 1;
  if (index >= registry.used) registry.used = index + 1;
  ++registry.live;
  return static_cast<HANDLE>(index);
}

bool Live(HANDLE handle, HandleKind kind) {
  return kind != HandleKind::kFree && registry.kinds[handle] == kind;
}

// Empties a live slot and hands back what it owned.
std::unique_ptr<HandleObject> Vacate(HANDLE handle) {
  registry.kinds[handle] = HandleKind::kFree;
  registry.objects[handle] = nullptr;
  --registry.live;
  return std::move(registry.owned[handle]);
}

}  // namespace

HANDLE IssueHandle(HandleKind kind, std::unique_ptr<HandleObject> object) {
  HandleObject* raw = object.get();
  return Issue(kind, raw, std::move(object));
}

HANDLE IssueBorrowedHandle(HandleKind kind, HandleObject* object) {
  return Issue(kind, object, nullptr);
}

bool ReleaseHandle(HANDLE handle, HandleKind kind) {
  if (!Live(handle, kind)) return false;
  // The slot is free before the object goes, since its destructor may
  // release further handles (a database its documents).
  Vacate(handle).reset();
  return true;
}

std::unique_ptr<HandleObject> TakeHandle(HANDLE handle, HandleKind kind) {
  if (!Live(handle, kind) || registry.owned[handle] == nullptr) return nullptr;
  return Vacate(handle);
}

void ReleaseAll(HandleKind kind) {
  for (int i = registry.used - 1; i > 0; --i)
    if (registry.kinds[i] == kind && registry.owned[i] != nullptr)
      ReleaseHandle(static_cast<HANDLE>(i), kind);
}

}  // namespace client
