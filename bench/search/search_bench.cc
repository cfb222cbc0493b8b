// Search speed: KVDSearch over N documents (default 200,000) with @All and
// with a formula on two items, against a plain SQLite scan that reads the
// same rows (id, times, body) in identifier order. Prints documents per
// second and each search's time as a multiple of the scan's.
//   search_bench [documents [folder [runs]]]   (defaults 200000, $TMPDIR, 5)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "client/api.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs per measurement, read by Best. main can replace it from the third argument, but never with
// less than 1.
int g_runs = 5;

// Keeps the plain scan's reads from being optimised away.
volatile long long g_sink;

// Reports a failure and returns false instead of exiting, so calls can be chained with && and the
// caller still gets to release its handles.
bool Check(STATUS s, const char* what) {
  if (s == 0) return true;
  char text[200];
  LoadStatusText(0, s, text, sizeof text);
  std::fprintf(stderr, "%s failed: %s\n", what, text);
  return false;
}

// Rich text items get flags 0 and all other types 4. The name is passed by length, without its
// terminator.
bool Append(HANDLE doc, const char* name, std::uint16_t type, const void* value,
            std::size_t length) {
  return Check(AppendItem(doc, type == kTypeRichText ? 0 : 4, name,
                          static_cast<std::uint16_t>(std::strlen(name)), type, value,
                          static_cast<std::uint32_t>(length)),
               "AppendItem");
}

// Documents of six items, about 330 bytes each: every fourth is an
// invoice, totals run from 0 to 999.
bool Fill(const std::string& path, int count) {
  HANDLE db = 0;
  if (!Check(OpenDatabase(path.c_str(), &db), "OpenDatabase")) return false;
  const char* forms[] = {"Invoice", "Memo", "Letter", "Report"};
  // The rich text value is 84 bytes of binary header followed by the text. The header starts as
  // zeros, and the lines below fill in the parts that are not zero.
  std::string rich(84, '\0');
  std::string text = "A line of rich text that the search never reads, long enough to matter.";
  std::memcpy(rich.data(), "\x82\xFF\x46\x00", 4);
  // The copy lengths are given as numbers because the literals contain zero bytes, at which strlen
  // would stop.
  std::memcpy(rich.data() + 70, "\x81\x02\x83\x04\x01\x00\x85\xFF", 8);
  // Stores the text length plus 8, here 71 + 8 = 79. Only one byte is written, so a text of more
  // than 247 bytes would not fit.
  rich[78] = static_cast<char>(text.size() + 8);
  std::memcpy(rich.data() + 80, "\x01\x00\x00\x0A", 4);
  rich += text;
  TimeValue due;
  const char* due_text = "2026-12-22T12:00Z";
  // Converted once before the loop, so all documents carry the same Due value. The 17 is the
  // length of the text and must follow any change to it.
  if (!Check(TextToTime(0, 0, 0, 0, &due_text, 17, &due), "TextToTime")) return false;
  for (int i = 0; i < count; ++i) {
    HANDLE doc = 0;
    if (!Check(CreateDocument(db, &doc), "CreateDocument")) return false;
    const char* form = forms[i % 4];
    char subject[64];
    int n = std::snprintf(subject, sizeof subject, "Subject line of document number %d", i);
    double total = i % 1000;
    HANDLE list = 0;
    void* list_value = nullptr;
    std::uint16_t list_length = 0;
    // The chain stops at the first failing call, and the cleanup below runs either way.
    // list_length is updated through its pointer by each added entry, so Tags must be appended
    // after both.
    bool ok = Append(doc, "Form", kTypeText, form, std::strlen(form)) &&
              Append(doc, "Subject", kTypeText, subject, static_cast<std::size_t>(n)) &&
              Append(doc, "Total", kTypeNumber, &total, 8) &&
              Append(doc, "Due", kTypeTime, due.bytes, 8) &&
              Check(CreateTextList(0, 0, 0, &list, &list_value, &list_length), "CreateTextList") &&
              Check(AddTextListEntry(list, 0, &list_length, 0, "red", 3), "AddTextListEntry") &&
              Check(AddTextListEntry(list, 0, &list_length, 1, "blue", 4), "AddTextListEntry") &&
              Append(doc, "Tags", kTypeTextList, list_value, list_length) &&
              Append(doc, "Body", kTypeRichText, rich.data(), rich.size()) &&
              Check(UpdateDocument(doc, 0), "UpdateDocument");
    // The list stays 0 when an earlier call failed before creating it, and then there is nothing
    // to free.
    if (list != 0) FreeBlock(list);
    CloseDocument(doc);
    if (!ok) return false;
  }
  return Check(CloseDatabase(db), "CloseDatabase");
}

// Best wall time of g_runs runs of `run`, which returns false on failure.
double Best(const std::function<bool()>& run) {
  // A failed run gives -1 at once, which no real time can be, so callers can test for a negative
  // result.
  double best = 1e30;
  for (int i = 0; i < g_runs; ++i) {
    auto start = Clock::now();
    if (!run()) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// What a user without the library would write: one statement over the rows.
bool PlainScan(const std::string& path, long long expected) {
  // Reads the library's own file, so both sides work on the same rows. Opening and closing are
  // part of the time, as they are in RunSearch.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
  sqlite3_stmt* stmt = nullptr;
  long long rows = 0, bytes = 0, checksum = 0;
  if (sqlite3_prepare_v2(db, "SELECT id, created, modified, body FROM documents ORDER BY id", -1,
                         &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Adding up the columns makes sure their values are really fetched; the total itself has no
      // meaning.
      checksum += sqlite3_column_int64(stmt, 0) + sqlite3_column_int64(stmt, 1) +
                  sqlite3_column_int64(stmt, 2);
      const void* body = sqlite3_column_blob(stmt, 3);
      int n = sqlite3_column_bytes(stmt, 3);
      if (body != nullptr && n > 0) checksum += static_cast<const unsigned char*>(body)[n - 1];
      bytes += n;
      ++rows;
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  g_sink = checksum + bytes;
  // A statement that could not be prepared leaves rows at 0, so this test also catches that
  // failure, as main only allows a positive count.
  return rows == expected;
}

struct Counts {
  long long visited = 0, selected = 0;
};

// Called by KVDSearch with the Counts object as context. The comparison adds 1 for a record whose
// match byte is 1 and 0 for any other.
STATUS Count(void* context, const void* record, std::uint32_t) {
  auto* c = static_cast<Counts*>(context);
  ++c->visited;
  c->selected += static_cast<const unsigned char*>(record)[kMatchRecordMatchOffset] == 1;
  return 0;
}

bool RunSearch(const std::string& path, const std::string& formula, long long expected,
               long long* selected) {
  HANDLE db = 0, f = 0;
  // scratch takes several outputs of CompileFormula that are not used here, so its value means
  // nothing afterwards.
  std::uint16_t scratch, error;
  if (!Check(OpenDatabase(path.c_str(), &db), "OpenDatabase")) return false;
  bool ok =
      Check(CompileFormula(0, 0, 0, formula.data(), static_cast<std::uint16_t>(formula.size()), &f,
                           &scratch, &error, &scratch, &scratch, &scratch, &scratch),
            "CompileFormula");
  Counts counts;
  // Runs only if the formula compiled, since f is not a usable handle otherwise.
  ok = ok && Check(KVDSearch(db, f, 0, 0, 0, 1, 0, 0, Count, &counts, 0, 0), "KVDSearch");
  if (f != 0) FreeBlock(f);
  CloseDatabase(db);
  *selected = counts.selected;
  // Every document has to reach the callback, selected or not. A formula that matches only some of
  // them must therefore still give visited equal to expected.
  return ok && counts.visited == expected;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 200000;
  std::filesystem::path folder =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  std::string path = (folder / ("search_bench_" + std::to_string(getpid()) + ".kvd")).string();
  // The lower limit of 1 matters because with no runs Best would return its starting value of 1e30
  // as a time.
  if (argc > 3) g_runs = std::max(1, std::atoi(argv[3]));
  if (count <= 0 || !Check(InitClient(), "InitClient")) return 1;
  std::printf("filling %d documents into %s ...\n", count, path.c_str());
  // Shows the message before the long fill even when the output is buffered, as it is in a pipe.
  std::fflush(stdout);
  auto fill_start = Clock::now();
  if (!Fill(path, count)) return 1;
  std::printf("filled in %.2f s; database file: %.1f MB\n\n",
              std::chrono::duration<double>(Clock::now() - fill_start).count(),
              static_cast<double>(std::filesystem::file_size(path)) / 1e6);

  double scan = Best([&] { return PlainScan(path, count); });
  // The second formula selects documents where i % 4 is 0 and i % 1000 is at least 500. That is
  // 125 in every 1000, so 25000 of the default 200000.
  struct Row {
    const char* label;
    std::string formula;
  } rows[] = {
      {"KVDSearch @All", "@All"},
      {"KVDSearch on two items", "Form = \"Invoice\" & Total >= 500"},
  };
  std::printf("%-28s %14s %10s %8s\n", "", "documents/s", "seconds", "x scan");
  std::printf("%-28s %14.0f %10.4f %8.2f\n", "plain SQLite scan", count / scan, scan, 1.0);
  int result = 0;
  for (const Row& r : rows) {
    long long selected = 0;
    double t = Best([&] { return RunSearch(path, r.formula, count, &selected); });
    // A failed search makes the exit code 1, but the remaining rows are still measured and the
    // file is still removed.
    if (t < 0) {
      result = 1;
      continue;
    }
    std::printf("%-28s %14.0f %10.4f %8.2f   (%lld selected)\n", r.label, count / t, t, t / scan,
                selected);
  }
  TermClient();
  std::filesystem::remove(path);
  return result;
}
