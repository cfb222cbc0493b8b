// The separator bytes: module state set once per run.
#include "core/separators.h"

namespace rex {
namespace {

std::uint8_t record_separator = 0;
std::uint8_t field_separator = 0;
std::uint8_t list_separator = 0;

}  // namespace

void SetSeparators(const std::uint8_t separators[3]) {
  record_separator = separators[0];
  field_separator = separators[1];
  list_separator = separators[2];
}

std::uint8_t RecordSeparator() { return record_separator; }
std::uint8_t FieldSeparator() { return field_separator; }
std::uint8_t ListSeparator() { return list_separator; }

}  // namespace rex
