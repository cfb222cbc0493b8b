// The handle registry: one space of 16-bit handles (1 to 65535, never 0)
// for databases, documents and memory blocks. Each live handle owns one
// object. Handles are issued in rising order and wrap around only after
// 65535 have been issued, so a handle that was just released is not given
// out again soon and a stale one is caught as invalid.
//
// The library is used from one thread at a time; the registry has no lock.
// Tested by tests/client/handles_test.cc.
#pragma once

#include <cstdint>
#include <memory>

#include "client/api.h"

namespace client {

enum class HandleKind : std::uint8_t { kFree = 0, kDatabase, kDocument, kBlock };

// Base of every object a handle owns.
class HandleObject {
 public:
  virtual ~HandleObject() = default;
};

// Issues a handle owning `object`. Returns 0 when all handles are in use.
HANDLE IssueHandle(HandleKind kind, std::unique_ptr<HandleObject> object);

// The object of a live handle of `kind`, or nullptr (stale, never issued,
// 0, or of another kind).
HandleObject* LookupHandle(HANDLE handle, HandleKind kind);

template <class T>
T* Lookup(HANDLE handle, HandleKind kind) {
  return static_cast<T*>(LookupHandle(handle, kind));
}

// Releases a live handle of `kind` and destroys its object (which may in
// turn release other handles). Returns false when the handle is not live or
// of another kind.
bool ReleaseHandle(HANDLE handle, HandleKind kind);

// Releases every live handle of `kind`, newest first within each pass.
void ReleaseAll(HandleKind kind);

// Calls fn(handle, object) for each live handle of `kind`. fn must not issue
// or release handles.
template <class Fn>
void ForEachHandle(HandleKind kind, Fn&& fn);

namespace handles_internal {
int SlotCount();
HandleKind SlotKind(int index);
HandleObject* SlotObject(int index);
}  // namespace handles_internal

template <class Fn>
void ForEachHandle(HandleKind kind, Fn&& fn) {
  int n = handles_internal::SlotCount();
  for (int i = 1; i < n; ++i)
    if (handles_internal::SlotKind(i) == kind)
      fn(static_cast<HANDLE>(i), handles_internal::SlotObject(i));
}

}  // namespace client
