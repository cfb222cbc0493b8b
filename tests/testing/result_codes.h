// Test helpers: GoogleTest prints a scoped enum it knows nothing of as raw
// bytes; these print the result codes of the core, the text scans and the
// two run drivers as their numbers, so that a failed expectation reads
// "Which is: 3".
#pragma once

#include <ostream>

#include "core/result_codes.h"
#include "core/text_scan.h"
#include "dumprex/run_export.h"
#include "loadrex/run_import.h"

namespace rex {

inline void PrintTo(ResultCode code, std::ostream* os) { *os << static_cast<unsigned>(code); }
inline void PrintTo(StreamResult result, std::ostream* os) { *os << static_cast<unsigned>(result); }
inline void PrintTo(ScanResult result, std::ostream* os) { *os << static_cast<unsigned>(result); }
inline void PrintTo(ExportResult result, std::ostream* os) { *os << static_cast<unsigned>(result); }

namespace loadrex {
inline void PrintTo(ImportResult result, std::ostream* os) { *os << static_cast<unsigned>(result); }
}  // namespace loadrex

}  // namespace rex
