// The @functions whose arguments are evaluated first (every function but
// @If, @IsAvailable and @IsUnavailable, which eval.cc implements). Exports
// CallBuiltin(). Tested through tests/client/formula_eval_test.cc.
#pragma once

#include <vector>

#include "client/formula/eval.h"
#include "client/formula/functions.h"
#include "client/formula/value.h"

namespace client::formula {

// The value of function `id` applied to `args` (already evaluated, none of
// them an error value). The argument count has been checked by the parser.
// Returns an error value when the arguments do not fit the function.
Value CallBuiltin(FunctionId id, std::vector<Value>& args, DocumentView& doc,
                  const EvalContext& context);

}  // namespace client::formula
