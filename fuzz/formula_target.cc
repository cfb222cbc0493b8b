// Fuzz target: formula compile and search. The input is a selection
// formula. It is compiled; a faulty formula must give the formula error with
// a text that names a character of the formula. One that compiles is
// searched over a small database (made once per process by the importer,
// an item of every type): the search must end without a storage failure,
// report every document once when asked to, and select with w4 = 0 exactly
// the documents whose match byte was 1; its notes come only when it
// selected none. Nothing may stay open.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/api.h"
#include "client/ascii_case.h"
#include "fuzz/support.h"
#include "loadrex/run_import.h"

using namespace rex::fuzz;

namespace {

// Lists stay short: every list operator compares or joins all elements,
// and a long formula over long lists takes time quadratic in both.
const char kDocuments[] =
    "Subject\3TEXT\3Hello\r\nworld\3\r\n"
    "Form\3TEXT\3Memo\3\r\n"
    "Tags\3TEXT_LIST\3red|green|\3\r\n"
    "Total\3NUMBER\3-12.5e3\3\r\n"
    "Parts\3NUMBER_LIST\3"
    "1|2|1e999\3\r\n"
    "Sent\3TIME\3"
    "2026-12-22T12:23:31.25+01:00\3\r\n"
    "Seen\3TIME_LIST\3"
    "2026-12-22|2026-01-01 10:00Z\3\r\n"
    "Body\3RICH_TEXT\3line one\r\nline two\3\r\n"
    "Owner\3USER_ID\3CN=Someone/O=Org\3\r\n"
    "\f\r\n"
    "Form\3TEXT\3Invoice\3\r\n"
    "Total\3NUMBER\3"
    "1000\3\r\n"
    "Due\3TIME\3"
    "2026-03-01\3\r\n"
    "Empty\3TIME\3\3\r\n"
    "Subject\3TEXT\3URGENT invoice\3\r\n"
    "\f\r\n"
    "Subject\3TEXT_LIST\3a|b|c\3\r\n"
    "Total\3TEXT\3"
    "250.5\3\r\n"
    "Tags\3NUMBER_LIST\3"
    "0|-0|5e-324\3\r\n"
    "\f\r\n";
constexpr long kDocumentCount = 3;

struct Visits {
  long reported = 0;
  long matched = 0;
  std::vector<std::uint32_t> ids;
};

STATUS Record(void* context, const void* match_record, std::uint32_t) {
  auto* visits = static_cast<Visits*>(context);
  const auto* record = static_cast<const std::uint8_t*>(match_record);
  std::uint32_t id = 0;
  std::memcpy(&id, record + kMatchRecordIdOffset, 4);
  visits->ids.push_back(id);
  ++visits->reported;
  if (record[kMatchRecordMatchOffset] == 1) ++visits->matched;
  return 0;
}

// Opens the database once for the whole process.
HANDLE Database() {
  static HANDLE db = [] {
    std::string text = ScratchFile("formula.txt"), path = ScratchFile("formula.kvd");
    WriteFile(text, std::string_view(kDocuments, sizeof kDocuments - 1));
    RemoveDatabase(path);
    const std::uint8_t separators[3] = {12, 3, '|'};
    rex::ImportResult r = rex::RunImport("", path.c_str(), text.c_str(),
                                         ScratchFile("formula.log").c_str(), separators);
    FUZZ_CHECK(r == rex::kImportOk, ReadFile(ScratchFile("formula.log")));
    FUZZ_CHECK(InitClient() == 0, "InitClient");
    HANDLE h = 0;
    FUZZ_CHECK(OpenDatabase(path.c_str(), &h) == 0, path);
    return h;
  }();
  return db;
}

// A search status that is no storage failure: success, or a text made at
// run time (a formula that costs too much, say).
bool SearchEnded(STATUS status) {
  STATUS code = StatusCode(status);
  return code == 0 || (code >= kStatusDynamicFirst && code <= kStatusDynamicLast);
}

bool MentionsNow(std::string formula) {
  for (char& c : formula) c = client::ToAsciiUpper(c);
  return Contains(formula, "@NOW") || Contains(formula, "@TODAY");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFF) return 0;
  HANDLE db = Database();
  int handles = LiveHandles();
  std::string formula(reinterpret_cast<const char*>(data), size);
  HANDLE compiled = 0;
  std::uint16_t out1 = 1, error = 0, out3 = 1, out4 = 1, out5 = 1, out6 = 1;
  STATUS status = CompileFormula(0, 0, 0, formula.data(), static_cast<std::uint16_t>(size),
                                 &compiled, &out1, &error, &out3, &out4, &out5, &out6);
  FUZZ_CHECK(out1 == 0 && out3 == 0 && out4 == 0 && out5 == 0 && out6 == 0, "outputs set to 0");
  if (status != 0) {
    FUZZ_CHECK(StatusCode(status) == kStatusFormulaError, "status " + std::to_string(status));
    char text[256];
    std::uint16_t length = LoadStatusText(0, error, text, sizeof text);
    FUZZ_CHECK(length < sizeof text && std::strlen(text) == length, text);
    unsigned long at = 0;
    FUZZ_CHECK(std::sscanf(text, "Formula error at character %lu: ", &at) == 1, text);
    FUZZ_CHECK(at >= 1 && at <= size + 1, text);
    FUZZ_CHECK(LiveHandles() == handles, "handles left open");
    return 0;
  }

  Visits every;
  status = KVDSearch(db, compiled, 0, 0, 0, 1, 0, 0, &Record, &every, 0, 0);
  FUZZ_CHECK(SearchEnded(status), "search status " + std::to_string(status));
  if (status == 0) {
    FUZZ_CHECK(every.reported == kDocumentCount, "every document reported once");
    for (long i = 0; i < kDocumentCount; ++i)
      FUZZ_CHECK(every.ids[i] == static_cast<std::uint32_t>(i + 1), "identifier order");
    // @Now and @Today are taken anew by each search, so they may select
    // differently the second time.
    if (MentionsNow(formula)) {
      FreeBlock(compiled);
      return 0;
    }
    Visits selected;
    status = KVDSearch(db, compiled, 0, 0, 0, 0, 0, 0, &Record, &selected, 0, 0);
    FUZZ_CHECK(status == 0, "second search status " + std::to_string(status));
    FUZZ_CHECK(selected.reported == every.matched && selected.matched == every.matched,
               std::to_string(selected.reported) + " selected, " + std::to_string(every.matched) +
                   " matched");
    // Notes only after a search that selected nothing, each pointing into
    // the formula, in the order of their offsets.
    SearchNote note;
    std::uint32_t last = 0;
    std::uint16_t notes = 0;
    for (; GetSearchNote(compiled, notes, &note) == 0; ++notes) {
      FUZZ_CHECK(every.matched == 0, "a note after a search that selected");
      FUZZ_CHECK(note.offset < size && note.offset >= last, "note offset");
      FUZZ_CHECK(note.kind == kSearchNoteNoSuchItem ||
                     (note.kind == kSearchNoteKindsNeverMeet && note.left != note.right),
                 "note kind");
      last = note.offset;
    }
  }
  FreeBlock(compiled);
  FUZZ_CHECK(LiveHandles() == handles, "handles left open");
  return 0;
}
