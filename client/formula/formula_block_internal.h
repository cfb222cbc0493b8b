// The object that a formula handle's memory block owns. Shared between
// CompileFormula (compile.cc), which makes it, KVDSearch (search.cc), which
// keeps its own reference for the length of a search, so that a callback
// freeing the handle does not pull the formula from under it, and
// GetSearchNote (search_notes.cc), which reads the notes of the last search.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "client/blocks.h"
#include "client/formula/compiled.h"

namespace client::formula {

class FormulaBlock : public BlockObject {
 public:
  explicit FormulaBlock(std::shared_ptr<const CompiledFormula> f) : formula(std::move(f)) {}
  std::shared_ptr<const CompiledFormula> formula;
  // The notes of the last search (client/api.h, GetSearchNote); a search
  // holds its own reference while it runs.
  std::shared_ptr<std::vector<SearchNote>> notes = std::make_shared<std::vector<SearchNote>>();
};

}  // namespace client::formula
