// The separator bytes: module state set once per run.
#include "core/separators.h"

namespace rex {

void SetSeparators(const std::uint8_t separators[3]) {
  separators_internal::record_separator = separators[0];
  separators_internal::field_separator = separators[1];
  separators_internal::list_separator = separators[2];
}

}  // namespace rex
