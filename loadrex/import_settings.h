// The import's opt-in behaviours, beyond its files and separators: what the
// options /R=, /E=, /M=, /N= and /A= ask for. A default-constructed value
// is the default run, which behaves as a run without these options always
// has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rex {

struct ImportSettings {
  // /R=1: each record of the text is imported at most once into the
  // database: what an earlier import of the same text consumed (its journal
  // in the database) is skipped.
  bool resume = false;

  // /E=FILE: a record that meets an ERROR is appended, as its bytes stand in
  // the text, to this file, no document of it is stored, and the run goes
  // on after it. Empty: the first such record ends the run.
  std::string rejects_file;

  // /M=N (with /E=): the (N+1)th rejected record ends the run as an ERROR
  // does without /E=. None: no limit.
  std::optional<std::uint64_t> reject_limit;

  // /N=1: the text is read, checked and encoded, and logged, as in a real
  // run, but no database is opened, created or changed.
  bool check_only = false;

  // /A=1: the whole import is one transaction: a run that ends in an ERROR,
  // an interruption or a kill leaves the database as it was.
  bool all_or_nothing = false;

  // /P=jsonl: the text is JSON Lines (loadrex/jsonl_reader.h); /P=text,
  // or nothing, the interchange text.
  bool json_lines = false;

  // The message for an option value that cannot be read; non-empty: the run
  // logs it as an ERROR once the log is open and touches nothing else.
  std::string option_error;
};

// The values of the five options as the command line gave them (empty when
// not given).
struct ImportOptionTexts {
  std::string resume;          // /R=
  std::string rejects_file;    // /E=
  std::string reject_limit;    // /M=
  std::string check_only;      // /N=
  std::string all_or_nothing;  // /A=
  std::string format;          // /P=
};

// The settings that `texts` ask for. A switch (/R=, /N=, /A=) is on for "1"
// and off for "0" or nothing; /M= takes a decimal number of records, or
// nothing for no limit; /P= takes text, jsonl or nothing. Any other value
// sets option_error.
ImportSettings ReadImportSettings(const ImportOptionTexts& texts);

}  // namespace rex
