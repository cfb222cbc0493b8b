// The object that a formula handle's memory block owns. Shared between
// CompileFormula (compile.cc), which makes it, and KVDSearch (search.cc),
// which keeps its own reference for the length of a search, so that a
// callback freeing the handle does not pull the formula from under it.
#pragma once

#include <memory>
#include <utility>

#include "client/blocks.h"
#include "client/formula/compiled.h"

namespace client::formula {

class FormulaBlock : public BlockObject {
 public:
  explicit FormulaBlock(std::shared_ptr<const CompiledFormula> f) : formula(std::move(f)) {}
  std::shared_ptr<const CompiledFormula> formula;
};

}  // namespace client::formula
