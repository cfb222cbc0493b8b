// Fuzz target: a damaged database file exported whole. The input is the
// file (the seeds are small valid databases); dumprex's run exports every
// document with @All. The run must end in bounded time with result 0 or 7,
// leave a log of whole diagnostics with an ERROR exactly when it failed and
// with the cause of a failed search before "Problem during KVDSearch.", and
// leave nothing open.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dumprex/run_export.h"
#include "fuzz/support.h"
#include "tests/testing/diagnostics.h"

using namespace rex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string db = ScratchFile("damaged.kvd");
  static const std::string text = ScratchFile("damaged.txt");
  static const std::string log = ScratchFile("damaged.log");
  RemoveDatabase(db);
  WriteFile(db, std::string_view(reinterpret_cast<const char*>(data), size));
  int handles = LiveHandles();

  const std::uint8_t separators[3] = {12, 3, '|'};
  rex::ExportResult result = rex::RunExport("", db, "@All", text, log, separators);
  std::string written = ReadFile(log);
  FUZZ_CHECK(result == rex::kRunOk || result == rex::kRunFailed,
             "result " + std::to_string(static_cast<unsigned>(result)));
  FUZZ_CHECK(rex::testing::WholeDiagnostics(written), written);
  FUZZ_CHECK((result == rex::kRunFailed) == Contains(written, "\r\nERROR: "), written);
  const std::string problem = "\r\nERROR: Problem during KVDSearch.";
  if (Contains(written, problem))
    FUZZ_CHECK(written.find("\r\nERROR: ") < written.find(problem), "no cause logged:" + written);
  FUZZ_CHECK(LiveHandles() == handles, "handles left open");
  return 0;
}
