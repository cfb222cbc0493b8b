// Evaluation of a parsed formula against one document. Exports
// EvalContext, Evaluate(), Truth, Test() and Selects(). Tested by
// tests/client/formula_eval_test.cc.
#pragma once

#include "client/api.h"
#include "client/formula/ast.h"
#include "client/formula/document_view.h"
#include "client/formula/value.h"

namespace client::formula {

// What a formula may see beyond the document.
struct EvalContext {
  TimeValue now{};  // the value of @Now; @Today is its date
};

// The value of `node` for `doc`. Never fails: what cannot be computed comes
// back as an error value. Reads only the items that the formula names, and
// only when the evaluation reaches them (| and & stop as soon as the result
// is known, @If evaluates only the branch it takes).
Value Evaluate(const Node& node, DocumentView& doc, const EvalContext& context);

// The truth of a value: kTrue when IsTrue(), kError for an error value.
enum class Truth : unsigned char { kFalse, kTrue, kError };

// The truth of Evaluate(node, ...), decided more cheaply: the operators
// | & ! and the comparisons give no values, and a comparison of an item
// with a literal reads the item's bytes in place.
Truth Test(const Node& node, DocumentView& doc, const EvalContext& context);

// Whether the formula selects the document: its value is true.
inline bool Selects(const Node& root, DocumentView& doc, const EvalContext& context) {
  return Test(root, doc, context) == Truth::kTrue;
}

}  // namespace client::formula
