// UnreadableSeparators: the rules of separator_check.h, each broken rule
// one clause of the warning.
#include "dumprex/separator_check.h"

namespace rex {

// Checks the three bytes rule by rule and gathers each broken rule as a clause, so that one
// warning names them all; with no clause the result is empty and RunExport logs nothing.
std::string UnreadableSeparators(const std::uint8_t separators[3]) {
  const std::uint8_t record = separators[0], field = separators[1], list = separators[2];
  std::string reasons;
  auto add = [&reasons](const std::string& reason) {
    reasons += reasons.empty() ? "" : "; ";
    reasons += reason;
  };
  // to_string takes the byte as a number, so 12 reads "12", not a form feed.
  auto byte = [](std::uint8_t b) { return std::to_string(b); };
  if (record == field) add("the record and the field separator are both " + byte(record));
  if (record == 13) add("the record separator 13 is the CR that ends every line");
  struct {
    const char* name;
    std::uint8_t value;
  } const all[] = {{"record", record}, {"field", field}, {"list", list}};
  for (const auto& s : all)
    if (s.value == 26)
      add(std::string("the ") + s.name + " separator 26 ends the file for the reader");
  for (int i = 0; i < 2; ++i)  // the list separator is not written in keywords
    if (all[i].value == 'E')
      add(std::string("the ") + all[i].name + " separator 69 (E) is in every type keyword");
  // A list separator of 0 is exempt even when another separator is 0 too; 12, 3, 3 adds "the list
  // and the field separator are both 3".
  if (list != 0 && list == field) add("the list and the field separator are both " + byte(list));
  if (list != 0 && list == record) add("the list and the record separator are both " + byte(list));
  if (reasons.empty()) return reasons;
  return "The text file will not read back with these separators: " + reasons + ".";
}

}  // namespace rex
