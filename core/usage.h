// The help and version texts of both tools. A command line whose only
// argument is "--help", "-h" or "--version" prints the usage or the version
// on standard output and ends the program with exit code 0 (1 when standard
// output cannot be written); it opens no file. Every other command line is
// read by ParseCommandLine, where such an argument is ignored like any other
// that is no option. Tested by tests/core/usage_test.cc and through the
// programs.
#pragma once

namespace rex {

enum class Tool { kLoadrex, kDumprex };

// Whether the command line is a request for help or version.
bool IsInfoRequest(int argc, const char* const* argv);

// Prints the usage or the version that argv[1] asks for and returns the exit
// code. REQUIRES: IsInfoRequest(argc, argv).
int PrintInfo(Tool tool, const char* const* argv);

// The usage text, and the version line ("loadrex 1.0.0").
const char* UsageText(Tool tool);
const char* VersionText(Tool tool);

}  // namespace rex
