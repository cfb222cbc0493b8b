// Test-only fault hook: makes a chosen call of a chosen operation fail with
// a chosen status, so that callers' failure paths can be tested against the
// real library. Active only in the client_testing library (compiled with
// REX_CLIENT_FAULTS=1); in the production library ShouldFail is an inline
// `false` and the other functions do not exist.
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
};

#if defined(REX_CLIENT_FAULTS) && REX_CLIENT_FAULTS

// The nth call of `op` from now on (1 = the next one) does nothing and
// returns `status`. Several faults may be pending for one operation.
void FailCall(Op op, STATUS status, int nth = 1);

// Drops every pending fault.
void ClearFaults();

// Called at the start of each operation: true, with *status set, when this
// call of `op` must fail. Counts the call either way.
bool ShouldFail(Op op, STATUS* status);

#else

inline bool ShouldFail(Op, STATUS*) { return false; }

#endif

}  // namespace client::testing
