// The separator choices with which no exported file reads back: the
// exporter warns about them once, before the first record, and writes the
// file all the same.
//
// With every document clean (names and values free of the separators), the
// importer still cannot read the file back when
//  - the record and the field separator are one byte (a field name is ended
//    by the record separator);
//  - the record separator is 13: the CR written after every field's line
//    end stands at the start of a line and ends the record there;
//  - any separator is 26, which ends the file for the reader;
//  - the record or the field separator is 69 ('E'), which every type
//    keyword holds;
//  - the list separator, other than 0, equals the field or the record
//    separator: a list of two entries or more splits the line. (A list
//    separator 0 ends the list text after its first entry when it is
//    rendered; the field warning says so, and the file reads back.)
// A separator equal to LF, or a field or list separator equal to CR, reads
// back: the reader tests the separators before the line breaks.
// Tested by tests/dumprex/separator_check_test.cc.
#pragma once

#include <cstdint>
#include <string>

namespace rex {

// The warning for separators[0] record, [1] field, [2] list separator, or
// the empty text when the file they make reads back.
std::string UnreadableSeparators(const std::uint8_t separators[3]);

}  // namespace rex
