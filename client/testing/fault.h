// Test-only fault hook: makes a chosen call of a chosen operation fail with
// a chosen status, or a chosen allocation inside a chosen operation throw
// std::bad_alloc, so that failure paths can be tested against the real
// library. Active only in the client_testing library (compiled with
// REX_CLIENT_FAULTS=1); in the production library ShouldFail is an inline
// `false`, RunningOperation does nothing and the other functions do not
// exist. Every operation runs inside client/api_entry.h, which consults both.
#pragma once

#include "client/api.h"

namespace client::testing {

enum class Op {
  InitClient,
  BuildNetPath,
  OpenDatabase,
  CloseDatabase,
  CreateDocument,
  AppendItem,
  CreateTextList,
  AddTextListEntry,
  UpdateDocument,
  CloseDocument,
  OpenDocument,
  FirstItem,
  NextItem,
  QueryItem,
  TextToTime,
  CompileFormula,
  KVDSearch,
  GetDocumentId,
  SetOpenMode,
  TermClient,
  LockBlock,
  UnlockBlock,
  FreeBlock,
  SetTimeConstant,
  LoadStatusText,
  ItemToText,
  CommittedDocuments,
  GetSearchNote,
  BeginImport,
  MarkImportPosition,
  EndImport,
  ListImports,
  kCount,  // not an operation
};

#if defined(REX_CLIENT_FAULTS) && REX_CLIENT_FAULTS

// The nth call of `op` from now on (1 = the next one) does nothing and
// returns `status`. Several faults may be pending for one operation.
void FailCall(Op op, STATUS status, int nth = 1);

// From now on, the nth allocation through operator new (1 = the next one)
// made on this thread while `op` is the innermost running operation throws
// std::bad_alloc: in a program whose operator new asks AllocationMustFail.
// Allocations of other operations (one called from a search callback, say)
// and of other threads do not count. One such fault is pending at a time;
// it stays pending until it fires.
void FailAllocation(Op op, int nth = 1);

// Drops every pending fault.
void ClearFaults();

// Called at the start of each operation: true, with *status set, when this
// call of `op` must fail. Counts the call either way.
bool ShouldFail(Op op, STATUS* status);

// For a test program's replacement of operator new: true when this
// allocation is the one FailAllocation chose (once). Allocates nothing.
bool AllocationMustFail();

// Marks `op` as the innermost running operation of this thread while it
// lives (operations nest: a search calls its callback, which may open a
// document).
class RunningOperation {
 public:
  explicit RunningOperation(Op op);
  ~RunningOperation();
  RunningOperation(const RunningOperation&) = delete;
  RunningOperation& operator=(const RunningOperation&) = delete;

 private:
  int previous_;
};

#else

inline bool ShouldFail(Op, STATUS*) { return false; }

class RunningOperation {
 public:
  explicit RunningOperation(Op) {}
};

#endif

}  // namespace client::testing
