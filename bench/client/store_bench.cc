// Benchmark of the client library's storing and reading against plain
// SQLite: N documents of 9 items (about 800 bytes each) are stored through
// CreateDocument / AppendItem / UpdateDocument and read back the way the
// exporter does (a scan, OpenDocument, FirstItem / NextItem / QueryItem),
// beside a one-table SQLite program that inserts the same bodies in one
// transaction and scans them back. Prints documents per second and the
// ratios of the times.
//
//   client_store_bench [documents] [--settings]
// --settings also times the store alone under other journal modes, page
// sizes and cache sizes, which is how the defaults were chosen.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/api.h"
#include "client/database.h"
#include "client/document_body.h"
#include "client/storage/sqlite_store.h"

namespace {

using Clock = std::chrono::steady_clock;

// One item in the raw form that both the library and the body encoder take. The value can hold
// binary zeros, so its length comes from size() and never from a terminator.
struct Field {
  std::string name;
  std::uint16_t type;
  std::uint16_t flags;
  std::string value;
};

// The 9 items of document `i`: 5 texts, 2 numbers, a time, a text list.
std::vector<Field> MakeFields(int i) {
  std::vector<Field> f;
  const char* names[] = {"Subject", "From", "SendTo", "Categories", "Body"};
  const int sizes[] = {60, 40, 80, 30, 330};
  for (int k = 0; k < 5; ++k) {
    std::string v(sizes[k], ' ');
    // The letters depend on document, position and field, which makes the contents repeatable from
    // run to run. With i = 1 and k = 0 the offsets are 7, 20, 7 and so on, giving "huhu...",
    // because 13 * 2 is a whole turn of 26.
    for (int j = 0; j < sizes[k]; ++j) v[j] = static_cast<char>('a' + (i * 7 + j * 13 + k) % 26);
    f.push_back({names[k], kTypeText, 4, v});
  }
  // Both numbers go in as the 8 raw bytes of a double in the machine's own order. Document 4 gets
  // 4.0 and 1.1.
  double a = i, b = i * 0.25 + 0.1;
  f.push_back({"Number", kTypeNumber, 4, std::string(reinterpret_cast<char*>(&a), 8)});
  f.push_back({"Amount", kTypeNumber, 4, std::string(reinterpret_cast<char*>(&b), 8)});
  TimeValue tv;
  const char* text = "2026-12-22T12:23:31.25+01:00";
  TextToTime(0, 0, 0, 0, &text, static_cast<std::uint16_t>(std::strlen(text)), &tv);
  f.push_back({"Date", kTypeTime, 4, std::string(reinterpret_cast<char*>(tv.bytes), 8)});
  // The explicit length 2 keeps the zero byte, at which a plain C string would end. These two
  // bytes hold the entry count, so they must change together with the loop's list of words.
  std::string list = std::string("\x03\x00", 2);
  for (const char* e : {"red", "green", "blue and more words here"}) {
    std::uint16_t n = static_cast<std::uint16_t>(std::strlen(e));
    // Each entry is a 2-byte length followed by its characters without a terminator. The whole
    // value comes to 2 + (2 + 3) + (2 + 5) + (2 + 24) = 40 bytes.
    list += std::string(reinterpret_cast<char*>(&n), 2) + e;
  }
  f.push_back({"Colours", kTypeTextList, 4, list});
  return f;
}

// Encodes the fields in order into one blob. main does this before any timing, so StorePlain and
// StoreSettings pay nothing for encoding, while StoreWithLibrary makes its item calls inside its
// measured time.
std::vector<std::uint8_t> MakeBody(const std::vector<Field>& fields) {
  std::vector<std::uint8_t> body;
  for (const Field& f : fields)
    client::AppendBodyItem(body, f.flags, f.name, f.type,
                           {reinterpret_cast<const std::uint8_t*>(f.value.data()), f.value.size()});
  return body;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ends the program at the first failure, so the code after a call can use its handles without
// testing them again. It is a function and not an assert, so the calls in its arguments also run
// in builds with NDEBUG.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

// Gives each store run an empty start. With the old file in place StorePlain's CREATE TABLE would
// fail, and a leftover journal or WAL must not be matched with a new database. A file that does
// not exist is no error here.
void Remove(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    std::filesystem::remove(path + suffix);
}

double StoreWithLibrary(const std::string& path, const std::vector<std::vector<Field>>& docs) {
  Remove(path);
  // The clock starts after the old files are gone, so deleting them is not counted, while opening
  // and closing the database are.
  Clock::time_point start = Clock::now();
  HANDLE db = 0;
  Check(OpenDatabase(path.c_str(), &db) == kStatusOk, "OpenDatabase");
  for (const auto& fields : docs) {
    HANDLE doc = 0;
    Check(CreateDocument(db, &doc) == kStatusOk, "CreateDocument");
    for (const Field& f : fields)
      Check(
          AppendItem(doc, f.flags, f.name.data(), static_cast<std::uint16_t>(f.name.size()), f.type,
                     f.value.data(), static_cast<std::uint32_t>(f.value.size())) == kStatusOk,
          "AppendItem");
    Check(UpdateDocument(doc, 0) == kStatusOk, "UpdateDocument");
    Check(CloseDocument(doc) == kStatusOk, "CloseDocument");
  }
  // Closing stays inside the measured time so that work put off until then is counted as well.
  Check(CloseDatabase(db) == kStatusOk, "CloseDatabase");
  return Seconds(start);
}

// Reads every document as the exporter does, inside a scan; returns the
// time and a checksum of the value bytes seen.
double ReadWithLibrary(const std::string& path, bool scan, std::size_t count, std::uint64_t* sum) {
  Clock::time_point start = Clock::now();
  HANDLE db = 0;
  Check(OpenDatabase(path.c_str(), &db) == kStatusOk, "OpenDatabase");
  std::uint64_t total = 0;
  // Opens one document, visits its items and closes it again. Both ways of reading share this
  // walk, so their times differ by how the ids are found and not by what is done with each
  // document.
  auto walk = [&](std::uint32_t id) -> STATUS {
    HANDLE doc = 0;
    STATUS s = OpenDocument(db, id, 0, &doc);
    if (s != kStatusOk) return s;
    LOCATOR item = 0;
    s = FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
    while (s == kStatusOk) {
      char name[51];
      std::uint16_t name_length, flags, type;
      LOCATOR value;
      std::uint32_t length;
      QueryItem(doc, item, name, 51, &name_length, &flags, &type, &value, &length);
      // A locator names a block and an offset within it. The block has to be locked to get an
      // address, and the offset is then added to reach the value.
      const auto* p = static_cast<const std::uint8_t*>(LockBlock(LocatorBlock(value)));
      // Takes one byte per item, the last one, which needs a length of at least 1. Every value
      // that MakeFields builds meets this.
      total += p[LocatorOffset(value) + length - 1];
      // Pairs with the LockBlock above in each round, before moving on to the next item.
      UnlockBlock(LocatorBlock(value));
      // The current item goes in by value and the same variable receives the next one, so the loop
      // needs no second locator.
      s = NextItem(doc, item, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
    }
    return CloseDocument(doc);
  };
  if (scan) {
    Check(
        client::ScanDocuments(
            db, [&](const client::storage::DocumentRow& row) { return walk(row.id); }) == kStatusOk,
        "scan");
  } else {
    // Counts on the ids running from 1 to count without gaps in a freshly filled file. The scan
    // branch takes its ids from the rows and does not use count.
    for (std::uint32_t id = 1; id <= count; ++id) Check(walk(id) == kStatusOk, "OpenDocument");
  }
  Check(CloseDatabase(db) == kStatusOk, "CloseDatabase");
  *sum = total;
  return Seconds(start);
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, error);
    std::exit(1);
  }
}

// The floor: a one-table database with SQLite's defaults, every body
// inserted in one transaction.
double StorePlain(const std::string& path, const std::vector<std::vector<std::uint8_t>>& bodies) {
  Remove(path);
  Clock::time_point start = Clock::now();
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite3_open");
  Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, body BLOB NOT NULL)");
  // Without an open transaction SQLite would commit each INSERT separately, and the time would
  // mostly measure commits.
  Exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(body) VALUES(?1)", -1, &st, nullptr);
  for (const auto& body : bodies) {
    // SQLITE_STATIC tells SQLite not to copy the blob, so the body must stay unchanged until the
    // step is done. The caller's vector outlives the whole loop.
    sqlite3_bind_blob(st, 1, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    Check(sqlite3_step(st) == SQLITE_DONE, "insert");
    // A statement that has been stepped must be reset before it can be bound again; otherwise the
    // next bind is refused.
    sqlite3_reset(st);
  }
  // Finalizing comes before sqlite3_close, which refuses to close a connection that still has
  // statements.
  sqlite3_finalize(st);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  return Seconds(start);
}

double ReadPlain(const std::string& path, std::uint64_t* sum) {
  Clock::time_point start = Clock::now();
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite3_open");
  sqlite3_stmt* st = nullptr;
  // The id column is the table's rowid, so this order is the order of the b-tree and needs no
  // sorting.
  sqlite3_prepare_v2(db, "SELECT body FROM t ORDER BY id", -1, &st, nullptr);
  std::uint64_t total = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // The pointer is valid only until the next step, so the byte is taken at once.
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 0));
    total += p[sqlite3_column_bytes(st, 0) - 1];
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  *sum = total;
  return Seconds(start);
}

// The store alone under other settings.
double StoreSettings(const std::string& path, const client::storage::SqliteOptions& options,
                     const std::vector<std::vector<std::uint8_t>>& bodies) {
  // Insert takes ready-made bodies here, which leaves the document and item calls out of the time.
  // Compared with StoreWithLibrary's result, this shows what the layers above the store cost.
  Remove(path);
  Clock::time_point start = Clock::now();
  std::unique_ptr<client::storage::Store> store;
  Check(client::storage::OpenSqliteStore(path, options, &store) == kStatusOk, "open store");
  std::uint32_t id;
  for (const auto& body : bodies) Check(store->Insert(body, 0, &id) == kStatusOk, "Insert");
  Check(store->Close() == kStatusOk, "Close");
  return Seconds(start);
}

// Takes the minimum, since other load on the machine can only lengthen a run. The files of the
// last run stay in place, and the read measurements depend on that.
template <class F>
double Best(int runs, F f) {
  double best = 1e99;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 200000;
  bool settings = false;
  int profile_reads = 0;  // --profile-reads=N: store once, then only N scans
  // Options may come in any order, and anything unrecognised is read as the document count, the
  // last one winning. For "--profile-reads=20" the 16 characters of the prefix are skipped and 20
  // is left.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--settings") == 0)
      settings = true;
    else if (std::strncmp(argv[i], "--profile-reads=", 16) == 0)
      profile_reads = std::atoi(argv[i] + 16);
    else
      count = std::atoi(argv[i]);
  }
  // The process id in the name keeps benchmarks that run at the same time out of each other's
  // files.
  std::string dir =
      std::filesystem::temp_directory_path() / ("rex-store-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string ours = dir + "/ours.kvd", plain = dir + "/plain.db", other = dir + "/other.db";

  std::vector<std::vector<Field>> docs;
  std::vector<std::vector<std::uint8_t>> bodies;
  std::size_t bytes = 0;
  // All documents and bodies are built in memory first, so making the data is not part of any
  // measurement. Memory use grows with count, as both forms are kept.
  for (int i = 0; i < count; ++i) {
    docs.push_back(MakeFields(i));
    bodies.push_back(MakeBody(docs.back()));
    bytes += bodies.back().size();
  }
  std::printf("%d documents of 9 items, %.0f bytes of body on average, 5 runs, best taken\n", count,
              static_cast<double>(bytes) / count);

  const int runs = 5;
  // Leaves before the SQLite comparison, so a profiler sees little besides the scans. The time of
  // the one store run is dropped.
  if (profile_reads > 0) {
    StoreWithLibrary(ours, docs);
    std::uint64_t sum = 0;
    double t = 0;
    for (int i = 0; i < profile_reads; ++i) t += ReadWithLibrary(ours, true, count, &sum);
    std::printf("%d scans: %.3f s each\n", profile_reads, t / profile_reads);
    std::filesystem::remove_all(dir);
    return 0;
  }
  // Storing must come before reading, because the reads open the files that the last store runs
  // left behind.
  double store_plain = Best(runs, [&] { return StorePlain(plain, bodies); });
  double store_ours = Best(runs, [&] { return StoreWithLibrary(ours, docs); });
  std::uint64_t sum_plain = 0, sum_scan = 0, sum_open = 0;
  double read_plain = Best(runs, [&] { return ReadPlain(plain, &sum_plain); });
  double read_scan = Best(runs, [&] { return ReadWithLibrary(ours, true, count, &sum_scan); });
  double read_open = Best(runs, [&] { return ReadWithLibrary(ours, false, count, &sum_open); });
  // sum_plain is left out on purpose: it adds one byte per body, while the other two add one byte
  // per item.
  Check(sum_scan == sum_open, "the two reads saw the same values");

  // The ratio is the time divided by the floor's, so above 1 means slower. With 200000 documents,
  // 2 s against a floor of 0.5 s prints 100000 docs/s and ratio 4.00.
  auto line = [&](const char* what, double secs, double floor) {
    std::printf("  %-52s %8.3f s %10.0f docs/s  ratio %.2f\n", what, secs, count / secs,
                secs / floor);
  };
  std::printf("store:\n");
  line("plain SQLite, one table, one transaction (floor)", store_plain, store_plain);
  line("library: CreateDocument/AppendItem/UpdateDocument", store_ours, store_plain);
  std::printf("read:\n");
  line("plain SQLite scan of the bodies (floor)", read_plain, read_plain);
  line("library: scan + OpenDocument + item walk", read_scan, read_plain);
  line("library: OpenDocument by id + item walk", read_open, read_plain);
  std::printf("files: library %.1f MB, plain %.1f MB\n", std::filesystem::file_size(ours) / 1e6,
              std::filesystem::file_size(plain) / 1e6);

  if (settings) {
    std::printf("store alone under other settings (ratio to the plain floor):\n");
    // The page size is in bytes and the cache in KiB, so 65536 and 8192 mean 64 KiB and 8 MiB. The
    // labels are plain text and must be kept in step with the values by hand.
    struct Setting {
      const char* name;
      const char* journal;
      int page, cache_kib;
    } list[] = {
        {"DELETE journal, 64 KiB pages, 8 MiB cache (default)", "DELETE", 65536, 8192},
        {"DELETE journal, 64 KiB pages, 32 MiB cache", "DELETE", 65536, 32768},
        {"WAL, 64 KiB pages, 8 MiB cache", "WAL", 65536, 8192},
        {"TRUNCATE journal, 64 KiB pages, 8 MiB cache", "TRUNCATE", 65536, 8192},
        {"PERSIST journal, 64 KiB pages, 8 MiB cache", "PERSIST", 65536, 8192},
        {"DELETE journal, 4 KiB pages, 2 MiB cache", "DELETE", 4096, 2000},
        {"DELETE journal, 4 KiB pages, 32 MiB cache", "DELETE", 4096, 32768},
        {"DELETE journal, 16 KiB pages, 8 MiB cache", "DELETE", 16384, 8192},
        {"DELETE journal, 64 KiB pages, 2 MiB cache", "DELETE", 65536, 2000},
        {"DELETE journal, 64 KiB pages, 128 MiB cache", "DELETE", 65536, 131072},
        {"WAL, 4 KiB pages, 2 MiB cache", "WAL", 4096, 2000},
    };
    for (const Setting& s : list) {
      // New options for each row, so members that are not set below keep their defaults and
      // nothing carries over from the row before.
      client::storage::SqliteOptions options;
      options.journal_mode = s.journal;
      options.page_size = s.page;
      options.cache_kib = s.cache_kib;
      // All rows share one path. StoreSettings removes the file and its companions before each
      // run, which matters because WAL mode is recorded in the database file itself.
      double t = Best(runs, [&] { return StoreSettings(other, options, bodies); });
      line(s.name, t, store_plain);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
