// Fuzz target: the round trip. The first three bytes are the record, field
// and list separators, the rest is a text file. It is imported into a new
// database, exported, the export imported into another new database and
// exported again. Whatever the first import accepted must be exported (one
// record per document), and an export that the exporter did not warn about
// (a value, a name or the separators that will not read back) must read back
// whole and export to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dumprex/run_export.h"
#include "fuzz/support.h"
#include "loadrex/run_import.h"

using namespace rex::fuzz;

namespace {

// Records in an export that the exporter did not warn about: each ends with
// the record separator at a line start ("RS CR LF CR", the file's first line
// or after "LF CR"; a separator LF is written CR LF as every LF is); no name,
// keyword or value then holds that byte.
long Records(std::string_view text, std::uint8_t rs) {
  const std::string line =
      (rs == '\n' ? std::string("\r\n") : std::string(1, static_cast<char>(rs))) + "\r\n\r";
  long n = 0;
  for (std::size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1))
    if (at == 0 || (at >= 2 && text.substr(at - 2, 2) == "\n\r")) ++n;
  return n;
}

std::string Describe(const std::string& log, const std::string& text) {
  return "log:\n" + log + "\ntext (" + std::to_string(text.size()) + " bytes):\n" +
         text.substr(0, 2000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t separators[3] = {data[0], data[1], data[2]};
  static const std::string source = ScratchFile("rt-source.txt");
  static const std::string db1 = ScratchFile("rt-1.kvd"), db2 = ScratchFile("rt-2.kvd");
  static const std::string text1 = ScratchFile("rt-1.txt"), text2 = ScratchFile("rt-2.txt");
  static const std::string log = ScratchFile("rt.log");
  WriteFile(source, std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3));
  RemoveDatabase(db1);
  RemoveDatabase(db2);
  int handles = LiveHandles();

  // The first import may fail part way; what it stored is exported.
  rex::RunImport("", db1.c_str(), source.c_str(), log.c_str(), separators);
  long documents = CountDocuments(db1);
  if (documents <= 0) return 0;  // no database, or nothing in it
  rex::ExportResult result = rex::RunExport("", db1, "@All", text1, log, separators);
  std::string export_log = ReadFile(log);
  std::string first = ReadFile(text1);
  FUZZ_CHECK(result == rex::kRunOk, Describe(export_log, first));
  if (Contains(export_log, "will not read back")) return 0;
  FUZZ_CHECK(Records(first, separators[0]) == documents,
             std::to_string(documents) + " documents\n" + Describe(export_log, first));

  rex::ImportResult imported =
      rex::RunImport("", db2.c_str(), text1.c_str(), log.c_str(), separators);
  std::string import_log = ReadFile(log);
  FUZZ_CHECK(imported == rex::kImportOk && !Contains(import_log, "ERROR"),
             Describe(import_log, first));
  FUZZ_CHECK(CountDocuments(db2) == documents, Describe(import_log, first));

  result = rex::RunExport("", db2, "@All", text2, log, separators);
  std::string second = ReadFile(text2);
  FUZZ_CHECK(result == rex::kRunOk, Describe(ReadFile(log), second));
  FUZZ_CHECK(first == second,
             "first:\n" + first.substr(0, 2000) + "\nsecond:\n" + second.substr(0, 2000));
  FUZZ_CHECK(LiveHandles() == handles, "handles left open");
  return 0;
}
