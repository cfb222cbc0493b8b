// Item values as formula values: TEXT and RICH_TEXT as text (NUL bytes as
// line breaks), USER_ID as its text, NUMBER and TIME as themselves, the three
// list types as lists. Exports ItemToValue(). Every length is checked
// against the value's size; a value that does not fit its type is an error
// value. Tested by tests/client/formula_eval_test.cc.
#pragma once

#include "client/formula/document_view.h"
#include "client/formula/value.h"

namespace client::formula {

Value ItemToValue(const ItemRef& item);

}  // namespace client::formula
