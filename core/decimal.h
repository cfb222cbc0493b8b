// The number grammar of NUMBER and NUMBER_LIST fields, which the database
// library's @TextToNumber reads too: client/decimal.h, under the core's
// names.
#pragma once

#include "client/decimal.h"

namespace rex {

using client::DecimalPrefixLength;
using client::DecimalToDouble;

}  // namespace rex
