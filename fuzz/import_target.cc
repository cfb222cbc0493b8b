// Fuzz target: the importer's whole run on arbitrary bytes. The first three
// bytes are the record, field and list separators (any byte), the rest is
// the text file. Every run must end with result 0 or 6, leave a log made of
// whole diagnostics (with an ERROR exactly when it failed), and leave no
// handle of the client library open. An input of odd length is imported
// with a rejects file, which may then hold no more than the text's bytes
// (and a line end added to each record set aside).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/support.h"
#include "loadrex/run_import.h"
#include "tests/testing/diagnostics.h"

using namespace rex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const std::string text = ScratchFile("import.txt");
  static const std::string db = ScratchFile("import.kvd");
  static const std::string log = ScratchFile("import.log");
  static const std::string rejects = ScratchFile("import.bad");
  const std::uint8_t separators[3] = {data[0], data[1], data[2]};
  WriteFile(text, std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3));
  RemoveDatabase(db);

  std::remove(rejects.c_str());
  rex::ImportSettings settings;
  if (size % 2 == 1) settings.rejects_file = rejects;

  int handles = LiveHandles();
  rex::ImportResult result =
      rex::RunImport("", db.c_str(), text.c_str(), log.c_str(), separators, settings);
  std::string written = ReadFile(log);
  if (!settings.rejects_file.empty()) {
    std::size_t set_aside = ReadFile(rejects).size();
    auto log_lines = static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n'));
    FUZZ_CHECK(set_aside <= size - 3 + 2 * log_lines, "rejects file larger than the text");
  }
  FUZZ_CHECK(result == rex::kImportOk || result == rex::kImportFailed,
             "result " + std::to_string(static_cast<unsigned>(result)));
  FUZZ_CHECK(rex::testing::WholeDiagnostics(written), written);
  FUZZ_CHECK((result == rex::kImportFailed) == Contains(written, "\r\nERROR: "), written);
  FUZZ_CHECK(LiveHandles() == handles, "handles left open");
  return 0;
}
