// Test helpers for the result codes of the core, the text scans and the two
// run drivers. GoogleTest prints a scoped enum it knows nothing of as raw
// bytes; the PrintTo overloads print a code as its number, so that a failed
// expectation reads "Which is: 3". The checks below keep the spaces apart:
// no code converts to or compares with a code of another space, the
// library's STATUS or a plain number, so a mix-up does not compile.
#pragma once

#include <concepts>
#include <ostream>
#include <type_traits>

#include "client/api.h"
#include "core/result_codes.h"
#include "core/text_scan.h"
#include "dumprex/run_export.h"
#include "loadrex/run_import.h"

namespace rex {

inline void PrintTo(ResultCode code, std::ostream* os) { *os << static_cast<unsigned>(code); }
inline void PrintTo(StreamResult result, std::ostream* os) { *os << static_cast<unsigned>(result); }
inline void PrintTo(ScanResult result, std::ostream* os) { *os << static_cast<unsigned>(result); }
inline void PrintTo(ImportResult result, std::ostream* os) { *os << static_cast<unsigned>(result); }
inline void PrintTo(ExportResult result, std::ostream* os) { *os << static_cast<unsigned>(result); }

namespace testing {

template <typename A, typename B>
inline constexpr bool kKeptApart = !std::is_convertible_v<A, B> && !std::is_convertible_v<B, A> &&
                                   !std::equality_comparable_with<A, B>;

// A 16-bit code, apart from numbers and from the library's STATUS.
template <typename Code>
inline constexpr bool kOwnSpace = std::is_same_v<std::underlying_type_t<Code>, std::uint16_t>&&
    kKeptApart<Code, int>&& kKeptApart<Code, STATUS>;

static_assert(kOwnSpace<ResultCode>);
static_assert(kOwnSpace<StreamResult>);
static_assert(kOwnSpace<ScanResult>);
static_assert(kOwnSpace<ImportResult>);
static_assert(kOwnSpace<ExportResult>);
static_assert(kKeptApart<ResultCode, StreamResult>);
static_assert(kKeptApart<ResultCode, ScanResult>);
static_assert(kKeptApart<StreamResult, ScanResult>);
static_assert(kKeptApart<ResultCode, ImportResult>);
static_assert(kKeptApart<ResultCode, ExportResult>);
static_assert(kKeptApart<ImportResult, ExportResult>);

}  // namespace testing
}  // namespace rex
