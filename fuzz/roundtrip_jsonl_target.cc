// Fuzz target: exact both ways through JSON Lines. The first three bytes
// are the record, field and list separators, the rest is read twice:
//  - as an interchange text file: imported into a new database, whose
//    direct export is kept; exported as JSON Lines, which must import
//    without an error into another new database holding as many
//    documents, whose export must be the direct export's bytes, and whose
//    own JSON Lines export must equal the first but for the documents'
//    times;
//  - as a JSON Lines file: imported (an error may end it); whatever it
//    stored is exported as JSON Lines, which must import again without an
//    error and export to the same JSON Lines but for the times.
// Nothing may stay open after an input.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "dumprex/run_export.h"
#include "dumprex/separator_check.h"
#include "fuzz/support.h"
#include "loadrex/run_import.h"

using namespace rex::fuzz;

namespace {

const rex::ExportChoice kJsonLines{"jsonl", ""};

rex::ImportSettings JsonLinesIn() {
  rex::ImportSettings settings;
  settings.json_lines = true;
  return settings;
}

// The JSON lines with the values of $created and $modified put as T.
std::string WithoutTimes(const std::string& lines) {
  static const std::regex times("\"\\$(created|modified)\":\"[^\"]*\"");
  return std::regex_replace(lines, times, "\"$$$1\":T");
}

std::string Describe(const std::string& log, const std::string& text) {
  return "log:\n" + log + "\ntext (" + std::to_string(text.size()) + " bytes):\n" +
         text.substr(0, 2000);
}

// Whether an export's log is empty, but for the warning that separators
// which cannot be read back give.
bool QuietExport(const std::string& log, const std::uint8_t separators[3]) {
  return log.empty() || (!rex::UnreadableSeparators(separators).empty() &&
                         !Contains(log, "ERROR") && Contains(log, "will not read back with these"));
}

// Imports the JSON Lines export `jsonl` of a database of `documents`
// into `db`, which must succeed and hold as many; returns its JSON Lines
// export.
std::string JsonAgain(const std::string& jsonl, const std::string& db, long documents,
                      const std::uint8_t separators[3]) {
  static const std::string log = ScratchFile("rj-again.log");
  static const std::string text = ScratchFile("rj-again.jsonl");
  RemoveDatabase(db);
  rex::ImportResult imported =
      rex::RunImport("", db.c_str(), jsonl.c_str(), log.c_str(), separators, JsonLinesIn());
  const std::string import_log = ReadFile(log);
  FUZZ_CHECK(imported == rex::kImportOk && !Contains(import_log, "ERROR"),
             Describe(import_log, ReadFile(jsonl)));
  FUZZ_CHECK(CountDocuments(db) == documents, Describe(import_log, ReadFile(jsonl)));
  rex::ExportResult result = rex::RunExport("", db, "@All", text, log, separators, kJsonLines);
  FUZZ_CHECK(result == rex::kRunOk && QuietExport(ReadFile(log), separators),
             Describe(ReadFile(log), ""));
  return ReadFile(text);
}

// Exports `db` of `documents` as JSON Lines into `jsonl` without a word in
// the log but the warning that separators which cannot be read back give;
// that export imported into `other` exports to the same JSON Lines
// but for the documents' times.
void JsonStable(const std::string& db, const std::string& jsonl, const std::string& other,
                long documents, const std::uint8_t separators[3], const std::string& log) {
  rex::ExportResult result = rex::RunExport("", db, "@All", jsonl, log, separators, kJsonLines);
  FUZZ_CHECK(result == rex::kRunOk && QuietExport(ReadFile(log), separators),
             Describe(ReadFile(log), ""));
  const std::string first_json = ReadFile(jsonl);
  const std::string second_json = JsonAgain(jsonl, other, documents, separators);
  FUZZ_CHECK(WithoutTimes(first_json) == WithoutTimes(second_json),
             "first:\n" + first_json.substr(0, 2000) + "\nsecond:\n" + second_json.substr(0, 2000));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t separators[3] = {data[0], data[1], data[2]};
  static const std::string source = ScratchFile("rj-source");
  static const std::string db1 = ScratchFile("rj-1.kvd"), db2 = ScratchFile("rj-2.kvd");
  static const std::string direct = ScratchFile("rj-direct.txt");
  static const std::string jsonl = ScratchFile("rj-1.jsonl");
  static const std::string text2 = ScratchFile("rj-2.txt");
  static const std::string log = ScratchFile("rj.log");
  WriteFile(source, std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3));
  int handles = LiveHandles();

  // The interchange text: the JSON Lines copy exports as the original does.
  RemoveDatabase(db1);
  rex::RunImport("", db1.c_str(), source.c_str(), log.c_str(), separators);
  long documents = CountDocuments(db1);
  if (documents > 0) {
    rex::ExportResult result = rex::RunExport("", db1, "@All", direct, log, separators);
    FUZZ_CHECK(result == rex::kRunOk, Describe(ReadFile(log), ReadFile(direct)));
    JsonStable(db1, jsonl, db2, documents, separators, log);
    result = rex::RunExport("", db2, "@All", text2, log, separators);
    FUZZ_CHECK(result == rex::kRunOk, Describe(ReadFile(log), ReadFile(text2)));
    const std::string first = ReadFile(direct), second = ReadFile(text2);
    FUZZ_CHECK(first == second,
               "direct:\n" + first.substr(0, 2000) + "\nthrough JSON:\n" + second.substr(0, 2000));
  }

  // The same bytes as JSON Lines: what they stored comes back the same.
  RemoveDatabase(db1);
  rex::RunImport("", db1.c_str(), source.c_str(), log.c_str(), separators, JsonLinesIn());
  documents = CountDocuments(db1);
  if (documents > 0) {
    JsonStable(db1, jsonl, db2, documents, separators, log);
  }
  FUZZ_CHECK(LiveHandles() == handles, "handles left open");
  return 0;
}
