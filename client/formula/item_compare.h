// Comparisons without building values: the three-way and numeric operator
// tests shared with eval.cc, and the direct comparison of a stored item with
// a literal (Subject = "x", Total >= 500, Due < [2026-01-01]), the common
// shape of a selection formula, done on the item's bytes. Exports Holds()
// and CompareItemWithLiteral(). Tested by tests/client/formula_eval_test.cc,
// which checks it against the general path.
#pragma once

#include "client/formula/ast.h"
#include "client/formula/document_view.h"

namespace client::formula {

// Whether comparison `op` holds for a three-way result `c` (<0, 0, >0).
bool Holds(Op op, int c);
// Whether comparison `op` holds for two numbers (false for NaN but !=).
bool Holds(Op op, double x, double y);

// Decides `item op literal` (or `literal op item` when !item_first) for a
// text, number or time literal, with the rules of the general path:
// any pair of elements, different types false, a missing item (`item` null)
// the empty text. Returns false, deciding nothing, for what it does not
// handle itself (other item types, damaged values); the caller then takes
// the general path, which gives the same answer or an error value.
bool CompareItemWithLiteral(Op op, const ItemRef* item, const Node& literal, bool item_first,
                            bool* result);

}  // namespace client::formula
