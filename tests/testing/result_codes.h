// Test helpers: GoogleTest prints a scoped enum it knows nothing of as raw
// bytes; these print the result codes as their numbers, so that a failed
// expectation reads "Which is: 4".
#pragma once

#include <ostream>

#include "core/result_codes.h"
#include "core/text_scan.h"

namespace rex {

inline void PrintTo(ResultCode code, std::ostream* os) { *os << static_cast<unsigned>(code); }
inline void PrintTo(StreamResult result, std::ostream* os) { *os << static_cast<unsigned>(result); }
inline void PrintTo(ScanResult result, std::ostream* os) { *os << static_cast<unsigned>(result); }

}  // namespace rex
