// The help and version texts, and printing them.
#include "core/usage.h"

#include <cstdio>
#include <cstring>

#ifndef REX_VERSION
#error "REX_VERSION must be defined by the build"
#endif

namespace rex {
namespace {

// Holds the help and version texts of both tools as constants and answers a command line that asks
// for nothing but one of them. IsInfoRequest has to look at the command line first, because
// PrintInfo reads argv[1] without checking that it exists. PrintInfo then picks the text by that
// argument and by the Tool value, writes it to standard output and turns the outcome into an exit
// code. No state is kept between calls.
constexpr const char kLoadrexUsage[] =
    "Usage: loadrex [/D=file] [/T=file] [/L=file] [/S=name] [/rs=n] [/fs=n] [/ls=n]\n"
    "               [/P=format] [/V=1] [/R=1] [/E=file] [/M=n] [/N=1] [/A=1]\n"
    "Imports an interchange text file into a database, one document per record.\n"
    "\n"
    "  /D=file  database file, created when missing        default LOADREX.KVD\n"
    "  /T=file  text file to read (/T=/dev/stdin reads a pipe) default LOADREX.TXT\n"
    "  /L=file  log file, created anew by every run        default LOADREX.LOG\n"
    "  /S=name  PostgreSQL server (service, URI or keywords; default empty:\n"
    "           the local file); /D= then names a database on it\n"
    "  /rs=n /fs=n /ls=n  record, field, list separator    default 12, 3, 124\n"
    "  /P=format  text (the interchange format) or jsonl (JSON Lines)  default text\n"
    "  /V=1     progress and a summary on standard error\n"
    "  /R=1     resume: import each record of the text at most once\n"
    "  /E=file  rejects file: set bad records aside in it and go on\n"
    "  /M=n     with /E=: most bad records set aside       default no limit\n"
    "  /N=1     check first: read, check and log; store nothing, open no database\n"
    "  /A=1     all or nothing: the whole import is one transaction\n"
    "\n"
    "Options are matched exactly, case included; other arguments are ignored\n"
    "(the /V=1 summary lists them).\n"
    "Exit code 0 when every record was imported, 1 otherwise: the log says why.\n"
    "Ctrl-C, SIGTERM and SIGHUP stop the import at the next record boundary.\n"
    "loadrex --help (or -h) shows this text, loadrex --version the version.\n"
    "Manual page loadrex(1); documents in share/doc/rextools under the install\n"
    "prefix (format.md the text file, formats.md JSON Lines, log.md the log,\n"
    "server.md servers, import.md stopping, resuming, bad records, checking\n"
    "first).\n";

// The pieces are joined into one string, so each line must end in its own \n. The text goes out
// through fputs, not printf, so a percent sign in it would need no doubling.
constexpr const char kDumprexUsage[] =
    "Usage: dumprex [/D=file] [/F=formula] [/T=file] [/L=file] [/S=name]\n"
    "               [/rs=n] [/fs=n] [/ls=n] [/O=format] [/I=names] [/V=1]\n"
    "Exports the documents that a formula selects to an interchange text file.\n"
    "\n"
    "  /D=file     database file; it must exist              default DUMPREX.KVD\n"
    "  /F=formula  selection formula                         default @All\n"
    "  /T=file     text file to write; /T=/dev/stdout a pipe default DUMPREX.TXT\n"
    "  /L=file     log file, created anew by every run       default DUMPREX.LOG\n"
    "  /S=name     PostgreSQL server (service, URI or keywords; default empty:\n"
    "              the local file); /D= then names a database on it\n"
    "  /rs=n /fs=n /ls=n  record, field, list separator      default 12, 3, 124\n"
    "  /O=format   text, jsonl (JSON Lines) or csv           default text\n"
    "  /I=names    only these items, in this order: /I=Subject,Amount\n"
    "  /V=1        progress and a summary on standard error\n"
    "\n"
    "Options are matched exactly, case included; other arguments are ignored\n"
    "(the /V=1 summary lists them).\n"
    "Exit code 0 when the search ran to its end, 1 otherwise: the log says why,\n"
    "and a text file of that name is left as it was.\n"
    "dumprex --help (or -h) shows this text, dumprex --version the version.\n"
    "Manual page dumprex(1); documents in share/doc/rextools under the install\n"
    "prefix (formula.md the formulas, format.md the text file, formats.md\n"
    "JSON Lines and CSV, server.md servers).\n";

// REX_VERSION must expand to a string literal, since it is joined to its neighbours at compile
// time: "1.0.0" gives "loadrex 1.0.0" and a line break. A bare number would not compile.
constexpr const char kLoadrexVersion[] = "loadrex " REX_VERSION "\n";
constexpr const char kDumprexVersion[] = "dumprex " REX_VERSION "\n";

bool IsHelp(const char* arg) {
  // The whole argument must match, case included: "--HELP" and "--help=x" are no requests.
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

}  // namespace

bool IsInfoRequest(int argc, const char* const* argv) {
  // argc counts the program name, so 2 means exactly one argument. It is tested first, so argv[1]
  // is read only when it exists. With "--help /V=1" argc is 3 and the answer is false.
  return argc == 2 && (IsHelp(argv[1]) || std::strcmp(argv[1], "--version") == 0);
}

// Every value but kLoadrex gets the dumprex text, so a tool added to the enum needs its own branch
// here and in VersionText.
const char* UsageText(Tool tool) { return tool == Tool::kLoadrex ? kLoadrexUsage : kDumprexUsage; }

const char* VersionText(Tool tool) {
  return tool == Tool::kLoadrex ? kLoadrexVersion : kDumprexVersion;
}

int PrintInfo(Tool tool, const char* const* argv) {
  // IsInfoRequest lets only three spellings through, so an argument that is not help can only be
  // "--version".
  const char* text = IsHelp(argv[1]) ? UsageText(tool) : VersionText(tool);
  // A text that did not reach its reader (a full disk, a closed pipe) is a failure.
  bool ok = std::fputs(text, stdout) >= 0;
  // fputs may do no more than fill the stdio buffer, so a write error can first show at the flush.
  // The flush stands left of && so that it runs even when fputs has failed.
  ok = std::fflush(stdout) == 0 && ok;
  return ok ? 0 : 1;
}

}  // namespace rex
