// The three separator bytes of the interchange file, set once per run.
// Before SetSeparators every getter returns 0. Any byte is accepted.
#pragma once

#include <cstdint>

namespace rex {

// separators[0] record, [1] field, [2] list separator.
void SetSeparators(const std::uint8_t separators[3]);

// The getters are inline: the record reader asks for the separators at
// every field.
namespace separators_internal {
inline std::uint8_t record_separator = 0;
inline std::uint8_t field_separator = 0;
inline std::uint8_t list_separator = 0;
}  // namespace separators_internal

inline std::uint8_t RecordSeparator() { return separators_internal::record_separator; }
inline std::uint8_t FieldSeparator() { return separators_internal::field_separator; }
inline std::uint8_t ListSeparator() { return separators_internal::list_separator; }

}  // namespace rex
