// Evaluation of a parsed formula against one document. Exports
// EvalContext, EvalBudget, Evaluate(), Truth and Test(). Tested by
// tests/client/formula_eval_test.cc.
#pragma once

#include <cstdint>

#include "client/api.h"
#include "client/formula/ast.h"
#include "client/formula/document_view.h"
#include "client/formula/search_facts.h"
#include "client/formula/value.h"

namespace client::formula {

// What a formula may see beyond the document.
struct EvalContext {
  TimeValue now{};  // the value of @Now; @Today is its date
};

// The work that the evaluation of a formula may do on one document, so that
// no formula takes unbounded time or memory. Counted:
//  - elements: every element of every list value made (an item's value each
//    time it is read, the result of each operator and function, the
//    elements that `:` copies);
//  - text bytes: the bytes of the texts among them;
//  - pairs: every pair of elements that a comparison, @Contains, @Begins,
//    @Ends, @Matches, or @Left or @Right cutting at a part may have to look
//    at; a pair of texts counts one more for every 64 bytes that the test
//    may have to read (for @Matches, every byte of the text once for each
//    64 bytes of the pattern), and the tables of a pattern count as
//    elements. (A comparison of an item with one literal, made on the
//    stored bytes, is one pass over the item and is not counted.)
// The limits leave room for many uses of the largest items (a list value
// holds at most 32765 elements in 64 KiB); a formula that needs more is too
// costly for the document. docs/formula.md states them.
inline constexpr std::uint64_t kMaxEvalElements = 1'000'000;
inline constexpr std::uint64_t kMaxEvalTextBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxEvalPairs = 100'000'000;

class EvalBudget {
 public:
  enum class Limit : unsigned char { kNone, kElements, kTextBytes, kPairs };

  // Each adds to its count; false, and the budget spent, when that passes
  // the limit (or the budget was already spent).
  bool Elements(std::uint64_t n) {
    return Charge(elements_, n, kMaxEvalElements, Limit::kElements);
  }
  bool TextBytes(std::uint64_t n) {
    return Charge(text_bytes_, n, kMaxEvalTextBytes, Limit::kTextBytes);
  }
  bool Pairs(std::uint64_t n) { return Charge(pairs_, n, kMaxEvalPairs, Limit::kPairs); }

  bool spent() const { return spent_ != Limit::kNone; }
  // The limit that was passed first.
  Limit spent_on() const { return spent_; }
  void Reset() { *this = EvalBudget(); }

 private:
  bool Charge(std::uint64_t& used, std::uint64_t n, std::uint64_t limit, Limit which) {
    if (spent_ != Limit::kNone) return false;
    if (n > limit - used) {
      spent_ = which;
      return false;
    }
    used += n;
    return true;
  }

  std::uint64_t elements_ = 0, text_bytes_ = 0, pairs_ = 0;
  Limit spent_ = Limit::kNone;
};

// The value of `node` for `doc`. Never fails: what cannot be computed comes
// back as an error value. Reads only the items that the formula names, and
// only when the evaluation reaches them (| and & stop as soon as the result
// is known, @If evaluates only the branch it takes). The work is charged to
// `budget` (a fresh one when null); once it is spent the evaluation stops
// and its value is an error value.
Value Evaluate(const Node& node, DocumentView& doc, const EvalContext& context,
               EvalBudget* budget = nullptr);

// The truth of a value: kTrue when IsTrue(), kError for an error value.
enum class Truth : unsigned char { kFalse, kTrue, kError };

// The truth of Evaluate(node, ...), decided more cheaply: the operators
// | & ! and the comparisons give no values, and a comparison of an item
// with a literal reads the item's bytes in place. kError when `budget` is
// spent. With `facts`, each comparison evaluated reports the types of the
// values it met.
Truth Test(const Node& node, DocumentView& doc, const EvalContext& context,
           EvalBudget* budget = nullptr, SearchFacts* facts = nullptr);

}  // namespace client::formula
