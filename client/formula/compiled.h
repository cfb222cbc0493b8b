// A compiled selection formula: the syntax tree and what a search needs to
// know about it ahead of the documents. Exports CompiledFormula and
// CompileFormulaText(); CompileFormula (compile.cc) keeps the result in a
// memory block. Tested by tests/client/formula_compile_test.cc.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client/formula/ast.h"

namespace client::formula {

struct CompiledFormula {
  std::unique_ptr<Node> root;
  // The formula is true whatever the document holds (@All, @True, a nonzero
  // number): a search need not look at any document's items.
  bool selects_all = false;
  // The formula names at least one item: a search must read the bodies.
  bool reads_items = false;
};

// Compiles formula text. On success returns the formula; on failure
// returns null and sets *error to the message for the user, of the form
// "Formula error at character N: what is wrong" (N counted from 1), at
// most 199 bytes.
std::unique_ptr<CompiledFormula> CompileFormulaText(std::string_view text, std::string* error);

}  // namespace client::formula
