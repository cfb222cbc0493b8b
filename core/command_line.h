// The command line of both tools: options of the form prefix + value, such
// as "/D=mail.kvd" or "/rs=10", read into settings that already hold their
// defaults.
//
// Rules:
//  - Each argument is compared with the prefixes in table order, exactly and
//    case-sensitively; the first prefix that the argument begins with takes
//    it. An argument that matches no prefix is ignored without any message
//    (the caller may ask for the list of them).
//  - A text option copies the rest of the argument unchanged (it may be
//    empty), of any length.
//  - A separator option reads the rest as a decimal number: blanks and tabs
//    skipped, one optional '+' or '-', then digits up to the first non-digit;
//    no digits gives 0. The separator is the number modulo 256, negative
//    numbers counting down from 256 (-1 gives 255, 268 gives 12). Any number
//    of digits is reduced exactly.
//  - An option given again replaces the earlier value: the last one wins.
// Tested by tests/core/command_line_test.cc.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rex {

// One option: its prefix and where its value goes. Exactly one of `text`
// and `separator` is set.
struct CommandLineOption {
  const char* prefix;
  std::string* text = nullptr;
  std::uint8_t* separator = nullptr;
};

// Reads argv[1..argc-1] into the settings of `options` (argv[0], the
// program's name, is not examined); with `ignored`, the arguments that
// matched no prefix are appended to it. REQUIRES: argv[0..argc-1] non-null.
void ParseCommandLine(int argc, const char* const* argv, std::span<const CommandLineOption> options,
                      std::vector<std::string>* ignored = nullptr);

// The separator byte that the text of a separator option gives.
std::uint8_t SeparatorFromText(const char* text);

}  // namespace rex
