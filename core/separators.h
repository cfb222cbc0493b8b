// The three separator bytes of the interchange file, set once per run.
// Before SetSeparators every getter returns 0. Any byte is accepted.
#pragma once

#include <cstdint>

namespace rex {

// separators[0] record, [1] field, [2] list separator.
void SetSeparators(const std::uint8_t separators[3]);
std::uint8_t RecordSeparator();
std::uint8_t FieldSeparator();
std::uint8_t ListSeparator();

}  // namespace rex
