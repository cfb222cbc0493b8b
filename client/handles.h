// The handle registry: one space of 16-bit handles (1 to 65535, never 0)
// for databases, documents and memory blocks. Each live handle owns one
// object. Handles are issued in rising order, wrapping round from 65535 to
// 1 and passing over those in use, so a released number is given out again
// only once the issue order has come round to it: until then its stale
// handle looks up as nullptr; afterwards it names the new object, and a
// lookup of that object's kind finds it. A lookup never gives an object of
// another kind, nor one already released.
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

// Issues a handle for an object owned elsewhere; the owner releases the
// handle (ReleaseHandle) before the object goes. Returns 0 when all handles
// are in use.
HANDLE IssueBorrowedHandle(HandleKind kind, HandleObject* object);

// The object of a live handle of `kind`, or nullptr (stale, never issued,
// 0, or of another kind). Inline: every operation starts with one.
inline HandleObject* LookupHandle(HANDLE handle, HandleKind kind);

template <class T>
T* Lookup(HANDLE handle, HandleKind kind) {
  return static_cast<T*>(LookupHandle(handle, kind));
}

// Releases a live handle of `kind` and destroys its object (which may in
// turn release other handles). Returns false when the handle is not live or
// of another kind.
bool ReleaseHandle(HANDLE handle, HandleKind kind);

// Releases a live owned handle of `kind` and hands its object back instead
// of destroying it (for reuse). nullptr when the handle is not live, of
// another kind, or borrowed.
std::unique_ptr<HandleObject> TakeHandle(HANDLE handle, HandleKind kind);

// Releases every live owned handle of `kind`, newest first (borrowed ones
// are their owners' to release).
void ReleaseAll(HandleKind kind);

// Calls fn(handle, object) for each live handle of `kind`. fn must not issue
// or release handles.
template <class Fn>
void ForEachHandle(HandleKind kind, Fn&& fn);

namespace handles_internal {

inline constexpr int kSlots = 65536;  // handle 0 is never issued

// The table of every handle, indexed by handle, in three arrays so that a
// lookup reads one byte and one pointer from dense memory (handles are
// issued in rising order, so the next ones share cache lines).
// Every slot starts free; the owner array is cleared once at start-up.
struct Registry {
  HandleKind kinds[kSlots];
  HandleObject* objects[kSlots];                // owned (below) or borrowed
  std::unique_ptr<HandleObject> owned[kSlots];  // empty for a borrowed object
  int cursor = 1;                               // where the search for a free slot starts
  int used = 1;                                 // slots [1, used) have been issued at least once
  int live = 0;
  ~Registry();
};
extern Registry registry;

}  // namespace handles_internal

inline HandleObject* LookupHandle(HANDLE handle, HandleKind kind) {
  const handles_internal::Registry& r = handles_internal::registry;
  return r.kinds[handle] == kind && kind != HandleKind::kFree ? r.objects[handle] : nullptr;
}

template <class Fn>
void ForEachHandle(HandleKind kind, Fn&& fn) {
  const handles_internal::Registry& r = handles_internal::registry;
  for (int i = 1; i < r.used; ++i)
    if (r.kinds[i] == kind) fn(static_cast<HANDLE>(i), r.objects[i]);
}

}  // namespace client
