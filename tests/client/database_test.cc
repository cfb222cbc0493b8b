// Databases and documents on real files and on the test server: store and
// read back across a close and reopen, creation of a new file, refusal of
// files that are not ours, identifiers, limits of items, large documents
// and the scan. The cases that do not depend on the file run over both.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/api.h"
#include "client/blocks.h"
#include "client/database.h"
#include "client/handles.h"
#include "client/server_path.h"
#include "client/storage/sqlite_store.h"
#include "client/testing/clock.h"
#include "tests/testing/backend.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"

namespace client::test {
namespace {

using rex::testing::Item;
using rex::testing::OpenDb;
using rex::testing::StoreDoc;
using rex::testing::LoadDoc;
using rex::testing::ReadItems;
using rex::testing::NumberBytes;
using rex::testing::ReadFile;
using rex::testing::TempDir;
using rex::testing::WriteFile;

// Runs SQL on a file with plain SQLite, as another program would.
std::string Sql(const std::string& path, const std::string& sql) {
  // Stays null only if SQLite cannot allocate the connection; sqlite3_open otherwise hands one out
  // even when it fails, so the close below runs in both cases.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string out;
  char* error = nullptr;
  // One call runs all statements in the string in turn and stops at the first that fails. The
  // callback gets each result row and appends to `out`, so rows of several statements follow each
  // other in one text.
  sqlite3_exec(
      db, sql.c_str(),
      [](void* o, int n, char** values, char**) {
        auto* text = static_cast<std::string*>(o);
        // Columns are joined with "|" and each row ends in a newline: a row with key
        // format_version and value 1 becomes "format_version|1\n". SQLite passes a null pointer
        // for an SQL NULL, which std::string must not be built from.
        for (int i = 0; i < n; ++i)
          *text += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
        *text += "\n";
        // Any other value would make sqlite3_exec stop with an abort error.
        return 0;
      },
      &out, &error);
  // A failure becomes part of the returned text, so a caller that compares the output with "" or
  // with expected rows sees it without a separate status.
  if (error != nullptr) {
    out += std::string("error: ") + error;
    // The message was allocated by SQLite and has to go back through its own free function.
    sqlite3_free(error);
  }
  sqlite3_close(db);
  return out;
}

// The suites over both backends: a local file, and a database on the test
// server.
class DatabaseOnBackend : public ::testing::TestWithParam<rex::testing::Backend> {
 protected:
  void SetUp() override { REX_REQUIRE_BACKEND(GetParam()); }

  // Runs `sql` ("%s" standing for the documents table) on database `name`
  // as another program would, behind the library's back.
  void ChangeBehind(const std::string& name, const std::string& sql) {
    // The local file has one fixed table name; on the server the name has to be looked up, because
    // each database there has a table of its own.
    std::string table = "documents";
    std::string conninfo;
    if (place_.server()) {
      conninfo = rex::testing::SharedPgServer().SocketConninfo();
      // The catalog row of this database gives the number that ends the table name: an id of 7
      // gives rex.docs_7. Names are stored as bytes there, hence the cast to bytea in the
      // comparison.
      table = "rex.docs_" +
              rex::testing::SqlValue(conninfo, "SELECT id FROM rex.catalog WHERE name = '" +
                                                   place_.Name(name) + "'::bytea");
    }
    std::string text = sql;
    // Replaces the first "%s" only, and the text must contain one: without it find returns npos
    // and replace throws.
    text.replace(text.find("%s"), 2, table);
    if (place_.server()) {
      EXPECT_TRUE(rex::testing::RunSql(conninfo, text).ok) << text;
    } else {
      // An UPDATE returns no rows, so any output here is an error message. A statement that
      // returns rows would fail this check.
      EXPECT_EQ(Sql(place_.Path(name), text), "") << text;
    }
  }

  // Must stay declared before place_, which is built from it: members are initialised in order of
  // declaration and destroyed in reverse.
  TempDir dir_;
  rex::testing::DatabasePlace place_{GetParam(), dir_};
};

// Runs each TEST_P of this suite once for every backend that REX_BACKENDS lists.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseOnBackend, REX_BACKENDS);

TEST_P(DatabaseOnBackend, DocumentsSurviveCloseAndReopen) {
  std::string path = place_.Path("new.kvd");
  // Values that a careless store would damage: a text with a zero byte (its length 11 is given, or
  // the string would end after "Hello"), a value of 40000 bytes, a name of the full 255 bytes that
  // is not valid UTF-8, a value of zero bytes only, and an item with all flag bits set and a bare
  // number as its type.
  std::vector<Item> first = {{"Subject", 4, kTypeText, std::string("Hello\0world", 11)},
                             {"Count", 4, kTypeNumber, NumberBytes(1.5)},
                             {"Body", 0, kTypeRichText, std::string(40000, 'r')},
                             {std::string(255, '\xE9'), 4, kTypeUserId, std::string(8, '\0')},
                             {"Odd", 0xFFFF, 0x1234, "x"}};
  std::vector<Item> second = {{"Empty", 4, kTypeText, ""}};
  HANDLE db = OpenDb(path);
  std::uint32_t id1 = StoreDoc(db, first);
  std::uint32_t id2 = StoreDoc(db, second);
  std::uint32_t id3 = StoreDoc(db, {});
  // A new database numbers its documents from 1 without gaps, and a document without items takes a
  // number like the others.
  EXPECT_EQ(id1, 1u);
  EXPECT_EQ(id2, 2u);
  EXPECT_EQ(id3, 3u);
  ASSERT_EQ(CloseDatabase(db), kStatusOk);

  db = OpenDb(path);
  EXPECT_EQ(LoadDoc(db, id1), first);
  EXPECT_EQ(LoadDoc(db, id2), second);
  HANDLE doc = 0;
  ASSERT_EQ(OpenDocument(db, id3, 0, &doc), kStatusOk);
  LOCATOR item = 1;
  // An empty document opens normally; only the search for its first item reports that there is
  // none.
  EXPECT_EQ(FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0), kStatusNoMoreItems);
  EXPECT_EQ(CloseDocument(doc), kStatusOk);
  // The number below the first identifier, the one just after the last, and the largest that fits
  // in 32 bits.
  for (std::uint32_t missing : {0u, 4u, 0xFFFFFFFFu}) {
    STATUS s = 0;
    LoadDoc(db, missing, &s);
    EXPECT_EQ(s, kStatusDocumentNotFound) << missing;
  }
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
  // Only the local backend has a file that plain SQLite can open under this path.
  if (!place_.server()) {
    EXPECT_EQ(Sql(path, "PRAGMA integrity_check"), "ok\n");
  }
}

// CommittedDocuments counts a document once its transaction has committed
// (here, with the store's clock stopped, only when the database closes,
// or TermClient closes it), new and replaced ones alike, over every
// database since InitClient.
TEST_P(DatabaseOnBackend, CommittedDocumentsCountsWhatCommitsKept) {
  client::testing::FreezeClock();
  ASSERT_EQ(InitClient(), kStatusOk);
  EXPECT_EQ(CommittedDocuments(), 0u);
  std::string path = place_.Path("counted.kvd");
  HANDLE db = OpenDb(path);
  for (int i = 0; i < 3; ++i) StoreDoc(db, {{"n", 0, kTypeText, std::to_string(i)}});
  // The three documents are stored, but their transaction is still open, so none counts yet.
  EXPECT_EQ(CommittedDocuments(), 0u);
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
  EXPECT_EQ(CommittedDocuments(), 3u);
  db = OpenDb(path);
  HANDLE doc = 0;
  ASSERT_EQ(OpenDocument(db, 2, 0, &doc), kStatusOk);
  // Writes document 2 back unchanged. A replacement counts like a new document, so this one and
  // the empty one below will raise the count from 3 to 5.
  ASSERT_EQ(UpdateDocument(doc, 0), kStatusOk);
  ASSERT_EQ(CloseDocument(doc), kStatusOk);
  StoreDoc(db, {});
  EXPECT_EQ(CommittedDocuments(), 3u);
  // The database is left open here, so it is TermClient that closes it and commits the two waiting
  // documents. The count can still be read afterwards; the next InitClient sets it back to 0.
  TermClient();
  EXPECT_EQ(CommittedDocuments(), 5u);
  ASSERT_EQ(InitClient(), kStatusOk);
  EXPECT_EQ(CommittedDocuments(), 0u);
}

TEST(Database, NewFileIsMarkedAndLaidOut) {
  TempDir dir;
  std::string path = dir.File("fresh.kvd");
  HANDLE db = OpenDb(path);
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
  EXPECT_EQ(Sql(path,
                "PRAGMA application_id; PRAGMA user_version; PRAGMA page_size;"
                "SELECT key, value FROM meta ORDER BY key; SELECT count(*) FROM documents"),
            "1380276292\n1\n65536\nformat_version|1\nnext_document_id|1\n0\n");
}

TEST(Database, ZeroLengthFileBecomesADatabase) {
  TempDir dir;
  std::string path = dir.File("empty.kvd");
  // An existing file of no bytes is treated like a missing one and laid out on opening, while a
  // file with even one foreign byte is refused, as RefusesFilesThatAreNotOurs checks.
  WriteFile(path, "");
  HANDLE db = OpenDb(path);
  EXPECT_EQ(StoreDoc(db, {{"A", 4, kTypeText, "a"}}), 1u);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

TEST(Database, RefusesFilesThatAreNotOurs) {
  TempDir dir;
  std::string text = dir.File("notes.txt");
  std::string text_bytes = "This is a plain text file, not a database.\n" + std::string(5000, 'x');
  WriteFile(text, text_bytes);
  std::string foreign = dir.File("foreign.db");
  Sql(foreign, "CREATE TABLE t(a); INSERT INTO t VALUES(1)");
  // Read after Sql has closed its connection, so these are the final bytes of a valid SQLite file
  // that merely belongs to another program.
  std::string foreign_bytes = ReadFile(foreign);
  // Shorter than a page: the engine alone would take these for empty
  // databases and write over them.
  std::string one_byte = dir.File("one.kvd");
  WriteFile(one_byte, "x");
  std::string short_text = dir.File("short.kvd");
  // One byte less than 512, the smallest page size of SQLite.
  std::string short_bytes(511, 's');
  WriteFile(short_text, short_bytes);
  std::string newer = dir.File("newer.kvd");
  HANDLE made = OpenDb(newer);
  ASSERT_EQ(CloseDatabase(made), kStatusOk);
  // New files carry user_version 1. With 2 the file is still recognised as ours, so it has to be
  // refused with a status of its own and not as a foreign file.
  Sql(newer, "PRAGMA user_version=2");
  std::string newer_bytes = ReadFile(newer);

  struct Case {
    std::string path, bytes;
    STATUS status;
  } cases[] = {{text, text_bytes, kStatusNotADatabase},
               {foreign, foreign_bytes, kStatusNotADatabase},
               {one_byte, "x", kStatusNotADatabase},
               {short_text, short_bytes, kStatusNotADatabase},
               {newer, newer_bytes, kStatusUnknownVersion}};
  // Each refusal must also leave the file as it was, so the bytes are compared after the attempt
  // with those saved before it.
  for (const Case& c : cases) {
    HANDLE db = 0;
    EXPECT_EQ(OpenDatabase(c.path.c_str(), &db), c.status) << c.path;
    EXPECT_EQ(ReadFile(c.path), c.bytes) << c.path << " was changed";
  }
  char text_of[200];
  LoadStatusText(0, kStatusNotADatabase, text_of, sizeof text_of);
  EXPECT_STREQ(text_of, "The file is not a database of this program");
}

TEST(Database, OpenFailuresGiveTheirStatus) {
  TempDir dir;
  HANDLE db = 0;
  // A missing folder is not created on the way to the file; the last check of this test looks for
  // its topmost part.
  EXPECT_EQ(OpenDatabase(dir.File("no/such/folder/x.kvd").c_str(), &db), kStatusCannotOpen);
  // The path of a folder, which exists but cannot be opened as a database file.
  EXPECT_EQ(OpenDatabase(dir.path().c_str(), &db), kStatusCannotOpen);
  EXPECT_EQ(OpenDatabase("", &db), kStatusNoFileName);
  EXPECT_FALSE(std::filesystem::exists(dir.File("no")));
}

// The engine's path limit: a full path of 504 bytes opens; one longer, also
// one made long by a link on the way, is refused with a text that gives the
// limit, and nothing is created.
TEST(Database, FullPathLongerThanTheEngineTakesIsRefusedWithTheLimit) {
  TempDir dir;
  std::string folder = dir.path().string();
  // Adds folders of 61 bytes each, slash included, until the path has at least 400 bytes. The
  // length is spread over several folders because file systems commonly limit a single name to 255
  // bytes.
  while (folder.size() < 400) {
    folder += "/" + std::string(60, 'f');
    ASSERT_TRUE(std::filesystem::create_directory(folder));
  }
  // Gives a path of exactly `length` bytes inside the folder. With a folder of 430 bytes,
  // named(504) adds a slash and 73 letters. The length must be greater than the folder's plus one,
  // or the subtraction wraps around.
  auto named = [&](std::size_t length) {
    return folder + "/" + std::string(length - folder.size() - 1, 'd');
  };
  ASSERT_EQ(InitClient(), kStatusOk);
  // The longest path that is accepted. Storing a document shows that the database can also be
  // written there, not just opened.
  HANDLE db = OpenDb(named(504));
  EXPECT_EQ(StoreDoc(db, {{"A", 4, kTypeText, "a"}}), 1u);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);

  std::string link = dir.File("l");
  std::filesystem::create_directory_symlink(folder, link);
  // The first is one byte over the limit, the second far over it. The third is short as written,
  // but the link resolves to the long folder: for a folder of 430 bytes the name has 74 letters,
  // and 430 + 1 + 74 gives 505.
  struct {
    std::string path;
    std::size_t full_length;
  } const refused[] = {
      {named(505), 505},
      {named(700), 700},
      {link + "/" + std::string(504 - folder.size(), 'k'), 505},
  };
  for (const auto& c : refused) {
    db = 0;
    STATUS s = OpenDatabase(c.path.c_str(), &db);
    char text[200];
    LoadStatusText(0, s, text, sizeof text);
    // The length in the text is that of the resolved path, so for the link it differs from the
    // length of the path that was passed in.
    EXPECT_EQ(std::string(text), "The database file's full path (from /, links resolved) has " +
                                     std::to_string(c.full_length) +
                                     " bytes; the database engine opens paths of at most 504 bytes")
        << c.path.size();
    EXPECT_EQ(db, 0);
    EXPECT_FALSE(std::filesystem::exists(c.path));
  }
}

TEST(Database, OpenExistingNeverCreates) {
  TempDir dir;
  std::string missing = dir.File("misspelled.kvd");
  std::string present = dir.File("present.kvd");
  // Has to be created before the mode changes, since kOpenExisting would refuse to make it.
  ASSERT_EQ(CloseDatabase(OpenDb(present)), kStatusOk);
  // InitClient resets the open mode, so it must come before SetOpenMode and not after it.
  ASSERT_EQ(InitClient(), kStatusOk);
  // A number that is no open mode is refused.
  EXPECT_EQ(SetOpenMode(7), kStatusInvalidArgument);
  ASSERT_EQ(SetOpenMode(kOpenExisting), kStatusOk);
  HANDLE db = 0;
  EXPECT_EQ(OpenDatabase(missing.c_str(), &db), kStatusDatabaseNotFound);
  EXPECT_FALSE(std::filesystem::exists(missing));
  // In this mode a missing folder is reported like a missing file. In the default mode the same
  // kind of path gives kStatusCannotOpen.
  EXPECT_EQ(OpenDatabase(dir.File("no/folder/x.kvd").c_str(), &db), kStatusDatabaseNotFound);
  db = OpenDb(present);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
  char text_of[200];
  LoadStatusText(0, kStatusDatabaseNotFound, text_of, sizeof text_of);
  EXPECT_STREQ(text_of, "The database does not exist (no file of that name)");
  // A new start puts the default back: a missing database is created.
  ASSERT_EQ(InitClient(), kStatusOk);
  db = OpenDb(missing);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
  EXPECT_TRUE(std::filesystem::exists(missing));
}

TEST(Database, NamesThatLookSpecialAreFiles) {
  TempDir dir;
  // The current folder belongs to the whole process. It is put back before `dir` goes away, or
  // later tests would run in a folder that no longer exists.
  std::string old_dir = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // SQLite itself takes this name for a database in memory that leaves no file. Here it has to
  // become a file of that name in the current folder.
  HANDLE db = OpenDb(":memory:");
  StoreDoc(db, {{"A", 4, kTypeText, "a"}});
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
  std::filesystem::current_path(old_dir);
  EXPECT_TRUE(std::filesystem::exists(dir.File(":memory:")));
}

TEST(Database, BuildNetPath) {
  std::string path = "unchanged";
  // With an empty or null server name the result is the file name alone, and the old content of
  // `path` is replaced.
  EXPECT_EQ(BuildNetPath(0, "", "names.kvd", path), kStatusOk);
  EXPECT_EQ(path, "names.kvd");
  EXPECT_EQ(BuildNetPath(0, nullptr, "a b/c.kvd", path), kStatusOk);
  EXPECT_EQ(path, "a b/c.kvd");
  // A file name that would look like a server path names the same file.
  EXPECT_EQ(BuildNetPath(0, "", "\x1Bserver:3:abcd", path), kStatusOk);
  // The leading "./" keeps the path from starting with the server mark, yet it still leads to the
  // same file.
  EXPECT_EQ(path, "./\x1Bserver:3:abcd");
  // A server path holds both names whole, whatever their bytes and length.
  EXPECT_EQ(BuildNetPath(0, "server1", "names.kvd", path), kStatusOk);
  // The number is the length of the server name, 7 for "server1". It tells where that name ends,
  // so the file name follows without a separator.
  EXPECT_EQ(path, "\x1Bserver:7:server1names.kvd");
  // Both names hold colons, quotes and spaces, and the file name even starts like a length field.
  // Splitting still works because only the length in front of the server name decides where to
  // cut.
  std::string server = "host=h dbname='a:b' " + std::string(300, 's');
  std::string name = "12:x'; DROP TABLE t; --" + std::string(500, 'n');
  EXPECT_EQ(BuildNetPath(0, server.c_str(), name.c_str(), path), kStatusOk);
  std::string got_server, got_name;
  ASSERT_TRUE(SplitServerPath(path, &got_server, &got_name));
  EXPECT_EQ(got_server, server);
  EXPECT_EQ(got_name, name);
  EXPECT_EQ(BuildNetPath(0, "server1", "", path), kStatusNoFileName);
  // In turn: no length at all, a length of 9 with only 3 bytes behind it, a length that is no
  // number, and a length without its closing colon. The message prints bad + 1 to leave out the
  // escape character.
  for (const char* bad : {"\x1Bserver:", "\x1Bserver:9:abc", "\x1Bserver:x:abc", "\x1Bserver:3"})
    EXPECT_FALSE(SplitServerPath(bad, &got_server, &got_name)) << bad + 1;
  HANDLE db = 0;
  // OpenDatabase tells the two cases apart: 9 runs past the end of the path, so the path is
  // malformed; 3 takes "abc" as the server and leaves no file name.
  EXPECT_EQ(OpenDatabase("\x1Bserver:9:abc", &db), kStatusServerBadName);
  EXPECT_EQ(OpenDatabase("\x1Bserver:3:abc", &db), kStatusNoFileName);
}

TEST(Database, IdentifiersAreNeverReused) {
  TempDir dir;
  std::string path = dir.File("ids.kvd");
  HANDLE db = OpenDb(path);
  for (int i = 0; i < 3; ++i) StoreDoc(db, {{"N", 4, kTypeText, "x"}});
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
  // Another program removes the newest documents; their numbers stay used.
  Sql(path, "DELETE FROM documents WHERE id >= 2");
  db = OpenDb(path);
  // Only document 1 is left, but the next number is 4, not 2: it comes from the counter kept in
  // the file, not from the highest row alone.
  EXPECT_EQ(StoreDoc(db, {{"N", 4, kTypeText, "y"}}), 4u);
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
  // And rows added behind our back push the counter on.
  Sql(path, "INSERT INTO documents VALUES(100, 0, 0, x'')");
  db = OpenDb(path);
  // The counter stood at 5, but row 100 exists now, so numbering goes on after the higher of the
  // two.
  EXPECT_EQ(StoreDoc(db, {{"N", 4, kTypeText, "z"}}), 101u);
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
}

TEST_P(DatabaseOnBackend, UpdatingAnOpenedDocumentReplacesIt) {
  HANDLE db = OpenDb(place_.Path("u.kvd"));
  std::uint32_t id = StoreDoc(db, {{"A", 4, kTypeText, "a"}});
  HANDLE doc = 0;
  ASSERT_EQ(OpenDocument(db, id, 0, &doc), kStatusOk);
  LOCATOR item = 0, value = 0;
  ASSERT_EQ(FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0), kStatusOk);
  // Outputs that the caller does not want are passed as null; only the locator of the value is
  // asked for here.
  ASSERT_EQ(QueryItem(doc, item, nullptr, 0, nullptr, nullptr, nullptr, &value, nullptr),
            kStatusOk);
  ASSERT_EQ(AppendItem(doc, 4, "B", 1, kTypeText, "b", 1), kStatusOk);
  // The append may have moved the values: the old locator is refused.
  EXPECT_EQ(LockBlock(LocatorBlock(value)), nullptr);
  // A document opened from the database keeps its identifier, so this replaces the stored one and
  // adds no new one.
  ASSERT_EQ(UpdateDocument(doc, 0), kStatusOk);
  std::uint32_t same = 0;
  EXPECT_EQ(GetDocumentId(doc, &same), kStatusOk);
  EXPECT_EQ(same, id);
  ASSERT_EQ(CloseDocument(doc), kStatusOk);
  std::vector<Item> expected = {{"A", 4, kTypeText, "a"}, {"B", 4, kTypeText, "b"}};
  EXPECT_EQ(LoadDoc(db, id), expected);
  // A document closed without UpdateDocument leaves the stored one alone.
  ASSERT_EQ(OpenDocument(db, id, 0, &doc), kStatusOk);
  // Changes only the open copy; without UpdateDocument it is dropped at CloseDocument.
  ASSERT_EQ(AppendItem(doc, 4, "C", 1, kTypeText, "c", 1), kStatusOk);
  ASSERT_EQ(CloseDocument(doc), kStatusOk);
  EXPECT_EQ(LoadDoc(db, id), expected);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

TEST_P(DatabaseOnBackend, AppendItemLimitsAndCopies) {
  HANDLE db = OpenDb(place_.Path("limits.kvd"));
  HANDLE doc = 0;
  ASSERT_EQ(CreateDocument(db, &doc), kStatusOk);
  // One byte more than the longest value AppendItem takes, which is 65533.
  std::string big(65534, 'v');
  std::string name(256, 'n');
  // Names must have 1 to 255 bytes; this call and the next try the lengths just outside that
  // range.
  EXPECT_EQ(AppendItem(doc, 4, "", 0, kTypeText, "x", 1), kStatusInvalidItemName);
  EXPECT_EQ(AppendItem(doc, 4, name.data(), 256, kTypeText, "x", 1), kStatusInvalidItemName);
  EXPECT_EQ(AppendItem(doc, 4, "T", 1, kTypeText, big.data(), 65534), kStatusValueTooLarge);
  // The lower 16 bits of this length are 5, so a check made after cutting it to 16 bits would let
  // it through. The buffer is shorter than the length given, so the refusal has to come before any
  // byte is read.
  EXPECT_EQ(AppendItem(doc, 4, "T", 1, kTypeText, big.data(), 0x10000 + 5), kStatusValueTooLarge);
  // A null value is refused when its length is not 0.
  EXPECT_EQ(AppendItem(doc, 4, "T", 1, kTypeText, nullptr, 1), kStatusInvalidArgument);
  // At most 65535 items in a document; the full one stays usable.
  HANDLE full = 0;
  ASSERT_EQ(CreateDocument(db, &full), kStatusOk);
  for (int i = 0; i < 65535; ++i)
    ASSERT_EQ(AppendItem(full, 4, "I", 1, kTypeText, "", 0), kStatusOk);
  EXPECT_EQ(AppendItem(full, 4, "I", 1, kTypeText, "", 0), kStatusTooManyItems);
  LOCATOR last = 0;
  // Starts near the end to avoid walking the whole document. Items count from 0 in the locator, so
  // 65533 is the last but one of 65535, and the step from it reaches the last.
  EXPECT_EQ(NextItem(full, MakeLocator(full, 65533), 0, 0, 0, &last, 0, 0, 0, 0, 0, 0), kStatusOk);
  EXPECT_EQ(NextItem(full, last, 0, 0, 0, &last, 0, 0, 0, 0, 0, 0), kStatusNoMoreItems);
  ASSERT_EQ(CloseDocument(full), kStatusOk);
  // Name and value are copied at once: the caller's buffers may change.
  std::string value = big.substr(0, 65533);
  // Name and value both have the greatest length allowed. The refused calls above must have left
  // nothing behind, as the stored document is expected to hold this item alone.
  ASSERT_EQ(AppendItem(doc, 4, name.data(), 255, kTypeText, value.data(), 65533), kStatusOk);
  name.assign(256, '?');
  value.assign(65533, '?');
  ASSERT_EQ(UpdateDocument(doc, 0), kStatusOk);
  std::uint32_t id = 0;
  GetDocumentId(doc, &id);
  ASSERT_EQ(CloseDocument(doc), kStatusOk);
  std::vector<Item> expected = {{std::string(255, 'n'), 4, kTypeText, big.substr(0, 65533)}};
  EXPECT_EQ(LoadDoc(db, id), expected);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

// A document far larger than one 64 KiB block: every value is still
// reachable through a locator whose block holds it whole.
TEST_P(DatabaseOnBackend, LargeDocumentValuesLieInsideTheirBlocks) {
  HANDLE db = OpenDb(place_.Path("large.kvd"));
  std::vector<Item> items;
  // Short and full-length values alternate: 3000 bytes for item 0, 65533 for item 1, 3002 for item
  // 2. Together the twelve have 411228 bytes, more than six blocks of 64 KiB can hold. Each has
  // its own letter, so values that got mixed up would show.
  for (int i = 0; i < 12; ++i)
    items.push_back({"Item" + std::to_string(i), 4, kTypeText,
                     std::string(i % 2 ? 65533 : 3000 + i, static_cast<char>('a' + i))});
  std::uint32_t id = StoreDoc(db, items);
  HANDLE doc = 0;
  ASSERT_EQ(OpenDocument(db, id, 0, &doc), kStatusOk);
  EXPECT_EQ(ReadItems(doc), items);
  LOCATOR item = 0;
  STATUS s = FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
  // Steps from item to item with the locator that the last call returned, until the status says
  // there are no more.
  for (; s == kStatusOk; s = NextItem(doc, item, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0)) {
    LOCATOR value = 0;
    std::uint32_t length = 0;
    ASSERT_EQ(QueryItem(doc, item, nullptr, 0, nullptr, nullptr, nullptr, &value, &length),
              kStatusOk);
    const Block* block = LookupBlock(LocatorBlock(value));
    ASSERT_NE(block, nullptr);
    EXPECT_LE(block->bytes().size(), kMaxBlockSize);
    // The value must end inside the block, since a caller reads it straight from the locked
    // address plus the offset.
    EXPECT_LE(LocatorOffset(value) + length, block->bytes().size());
    // FreeBlock of a document's value block is ignored.
    FreeBlock(LocatorBlock(value));
    // The block belongs to the document, so it must still be there after the call to FreeBlock;
    // CloseDocument is what ends its use.
    EXPECT_NE(LockBlock(LocatorBlock(value)), nullptr);
  }
  ASSERT_EQ(CloseDocument(doc), kStatusOk);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

TEST_P(DatabaseOnBackend, QueryItemCutsTheNameToTheBuffer) {
  HANDLE db = OpenDb(place_.Path("names.kvd"));
  std::string name(60, 'L');
  // Marks the 51st byte, the last one that fits, so that a cut one byte too early shows in the
  // result.
  name[50] = 'X';
  std::uint32_t id = StoreDoc(db, {{name, 4, kTypeText, "v"}});
  HANDLE doc = 0;
  ASSERT_EQ(OpenDocument(db, id, 0, &doc), kStatusOk);
  LOCATOR item = 0;
  ASSERT_EQ(FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0), kStatusOk);
  // One byte larger than the size passed to QueryItem. The spare byte keeps its '#' only if
  // nothing is written past the 51 bytes.
  char buffer[52];
  std::memset(buffer, '#', sizeof buffer);
  std::uint16_t length = 0;
  ASSERT_EQ(QueryItem(doc, item, buffer, 51, &length, nullptr, nullptr, nullptr, nullptr),
            kStatusOk);
  // The length reported is that of the whole name, so a caller can tell that the name was cut.
  EXPECT_EQ(length, 60);
  // The '#' right after the 51 bytes also shows that no terminating zero is added.
  EXPECT_EQ(std::string(buffer, 52), name.substr(0, 51) + "#");
  ASSERT_EQ(CloseDocument(doc), kStatusOk);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

TEST_P(DatabaseOnBackend, CloseDatabaseReleasesItsDocuments) {
  HANDLE db = OpenDb(place_.Path("c.kvd"));
  HANDLE other = OpenDb(place_.Path("d.kvd"));
  HANDLE doc = 0, kept = 0;
  ASSERT_EQ(CreateDocument(db, &doc), kStatusOk);
  ASSERT_EQ(CreateDocument(other, &kept), kStatusOk);
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
  // Closing the database ended the document's handle as well, so using it or closing it again is
  // refused. The document of the other database is not affected.
  EXPECT_EQ(AppendItem(doc, 4, "A", 1, kTypeText, "a", 1), kStatusInvalidHandle);
  EXPECT_EQ(CloseDocument(doc), kStatusInvalidHandle);
  EXPECT_EQ(AppendItem(kept, 4, "A", 1, kTypeText, "a", 1), kStatusOk);
  EXPECT_EQ(CloseDocument(kept), kStatusOk);
  EXPECT_EQ(CloseDatabase(other), kStatusOk);
}

TEST_P(DatabaseOnBackend, ScanVisitsInOrderAndOpenUsesTheVisitedRow) {
  std::string path = place_.Path("scan.kvd");
  HANDLE db = OpenDb(path);
  // Identifiers start at 1 and i at 0, so document `id` holds the number id - 1; the scan below
  // relies on this.
  for (int i = 0; i < 600; ++i)
    StoreDoc(
        db, {{"N", 4, kTypeNumber, NumberBytes(i)}, {"Pad", 4, kTypeText, std::string(3000, 'p')}});
  // Closing commits the documents, which lets the separate connection in ChangeBehind see and
  // change them.
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
  db = OpenDb(path);
  std::vector<std::uint32_t> seen;
  STATUS s = ScanDocuments(db, [&](const storage::DocumentRow& row) -> STATUS {
    seen.push_back(row.id);
    // Times are in milliseconds; the same moment in seconds would be a thousand times smaller and
    // fail here.
    EXPECT_GT(row.created_ms, 1'600'000'000'000);
    // Equal because no document was updated after it was stored.
    EXPECT_EQ(row.created_ms, row.modified_ms);
    // Change the stored row behind the scan: OpenDocument still builds the
    // document from the visited row.
    if (row.id == 10)
      ChangeBehind("scan.kvd", "UPDATE %s SET body = substr(body, 1, 0) WHERE id = 10");
    // For row 10 the stored body is already empty at this point, yet two items must come back,
    // because the document is built from the row the scan holds.
    std::vector<Item> items = LoadDoc(db, row.id);
    EXPECT_EQ(items.size(), 2u);
    if (!items.empty()) {
      EXPECT_EQ(items[0].value, NumberBytes(row.id - 1.0));
    }
    // Any status other than kStatusOk ends the scan and becomes its result unchanged, so 500 of
    // the 600 documents are visited.
    return row.id == 500 ? STATUS{0x4242} : kStatusOk;
  });
  EXPECT_EQ(s, 0x4242);
  ASSERT_EQ(seen.size(), 500u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1);
  EXPECT_EQ(LoadDoc(db, 10).size(), 0u);  // read from the store now
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

// A store that hands out fixed batches, whatever the scan asks for: the
// last one again and again, as a damaged index can.
class ListedStore : public storage::Store {
 public:
  // Needs at least one batch, even if it is an empty one: ReadBatch subtracts 1 from their number.
  explicit ListedStore(std::vector<std::vector<std::uint32_t>> batches)
      : batches_(std::move(batches)) {}
  STATUS Insert(std::span<const std::uint8_t>, std::int64_t, std::uint32_t*) override {
    return kStatusReadOnly;
  }
  STATUS Update(std::uint32_t, std::span<const std::uint8_t>, std::int64_t) override {
    return kStatusReadOnly;
  }
  STATUS Read(std::uint32_t, std::vector<std::uint8_t>*, std::int64_t*, std::int64_t*) override {
    return kStatusDocumentNotFound;
  }
  // Ignores where the scan wants to go on and how much it asks for, so the order of the
  // identifiers is entirely up to the list.
  STATUS ReadBatch(std::uint32_t, std::size_t, std::size_t, storage::RowBatch* batch) override {
    batch->Clear();
    // The index stops at the last batch. With {1, 2}, {5}, {} the third call and all later ones
    // give the empty batch; with a single batch {1, 2, 3} every call gives that one again.
    for (std::uint32_t id : batches_[std::min(next_, batches_.size() - 1)])
      batch->Add(id, 0, 0, {});
    ++next_;
    return kStatusOk;
  }
  STATUS Close() override { return kStatusOk; }

 private:
  std::vector<std::vector<std::uint32_t>> batches_;
  std::size_t next_ = 0;
};

// Whatever the store behind it, a scan visits each identifier once and in
// rising order: one that does not rise is a damaged database, and the scan
// ends instead of reading the same rows for ever.
TEST(Database, ScanEndsAtAnIdentifierThatDoesNotRise) {
  // An empty batch ends a scan normally. In the second case 3 comes after 32, so the scan stops
  // with 1 and 32 visited. In the last, 7 follows 7: an equal identifier does not count as rising
  // either.
  struct {
    std::vector<std::vector<std::uint32_t>> batches;
    std::vector<std::uint32_t> visited;
    STATUS result;
  } cases[] = {
      {{{1, 2}, {5}, {}}, {1, 2, 5}, kStatusOk},
      {{{1, 32, 3}}, {1, 32}, kStatusDatabaseCorrupt},
      {{{1, 2, 3}}, {1, 2, 3}, kStatusDatabaseCorrupt},  // the same batch again
      {{{4}, {4}}, {4}, kStatusDatabaseCorrupt},
      {{{7, 7}}, {7}, kStatusDatabaseCorrupt},
  };
  for (const auto& c : cases) {
    // Builds the database directly on the listed store, without OpenDatabase and without a file.
    auto object = std::make_unique<Database>(std::make_unique<ListedStore>(c.batches), "listed");
    // Kept because the handle table takes over the object in the next step, while set_handle can
    // be called only once the handle is known.
    Database* raw = object.get();
    HANDLE db = IssueHandle(HandleKind::kDatabase, std::move(object));
    ASSERT_NE(db, 0);
    raw->set_handle(db);
    std::vector<std::uint32_t> visited;
    STATUS s = ScanDocuments(db, [&](const storage::DocumentRow& row) -> STATUS {
      visited.push_back(row.id);
      // Ends a scan that would otherwise never finish. No case expects this status, so such a scan
      // fails the test and does not hang it.
      return visited.size() < 100 ? kStatusOk : STATUS{0x4242};
    });
    EXPECT_EQ(s, c.result) << c.batches[0][0];
    EXPECT_EQ(visited, c.visited) << c.batches[0][0];
    EXPECT_EQ(CloseDatabase(db), kStatusOk);
  }
}

// A document opened on the visited row and left open outlives the row: its
// items and the locators given out during the visit stay valid.
TEST_P(DatabaseOnBackend, DocumentOpenedInAScanOutlivesTheRow) {
  HANDLE db = OpenDb(place_.Path("keep.kvd"));
  // Document i + 1 holds the number i and 900 times a letter that depends on i, so each kept
  // document can be told from its neighbours later.
  for (int i = 0; i < 1500; ++i)
    StoreDoc(db, {{"N", 4, kTypeNumber, NumberBytes(i)},
                  {"T", 4, kTypeText, std::string(900, 'a' + i % 26)}});
  std::vector<HANDLE> kept;
  std::vector<LOCATOR> values;
  STATUS s = ScanDocuments(db, [&](const storage::DocumentRow& row) -> STATUS {
    // Keeps documents 1, 101, 201 and so on up to 1401, which makes 15.
    if (row.id % 100 != 1) return kStatusOk;
    HANDLE doc = 0;
    EXPECT_EQ(OpenDocument(db, row.id, 0, &doc), kStatusOk);
    LOCATOR item = 0, value = 0;
    EXPECT_EQ(FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0), kStatusOk);
    EXPECT_EQ(QueryItem(doc, item, nullptr, 0, nullptr, nullptr, nullptr, &value, nullptr),
              kStatusOk);
    if (row.id == 201) {  // changed while borrowing: takes its own copy first
      EXPECT_EQ(AppendItem(doc, 4, "X", 1, kTypeText, "x", 1), kStatusOk);
      // Appending may move the values, so the locator from before is no longer good and has to be
      // asked for again.
      EXPECT_EQ(QueryItem(doc, item, nullptr, 0, nullptr, nullptr, nullptr, &value, nullptr),
                kStatusOk);
    }
    kept.push_back(doc);
    values.push_back(value);
    return kStatusOk;
  });
  ASSERT_EQ(s, kStatusOk);
  ASSERT_EQ(kept.size(), 15u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    double n = -1;
    // The scan is over and its rows are gone, so these bytes must now belong to the document
    // itself.
    const auto* base = static_cast<const std::uint8_t*>(LockBlock(LocatorBlock(values[i])));
    ASSERT_NE(base, nullptr);
    // The number starts two bytes after the place the locator names. It is copied out because that
    // address need not be aligned for a double.
    std::memcpy(&n, base + LocatorOffset(values[i]) + 2, 8);
    // The document kept at place i has identifier 100 * i + 1 and was stored with the number 100 *
    // i.
    EXPECT_EQ(n, 100.0 * static_cast<double>(i));
    std::vector<Item> items = ReadItems(kept[i]);
    // Place 2 is document 201, the one that got the extra item during the scan.
    ASSERT_EQ(items.size(), i == 2 ? 3u : 2u);
    // For i = 1 the letter is 'a' + 100 % 26, that is 'a' + 22, or 'w'.
    EXPECT_EQ(items[1].value, std::string(900, static_cast<char>('a' + (100 * i) % 26)));
    EXPECT_EQ(CloseDocument(kept[i]), kStatusOk);
  }
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

TEST_P(DatabaseOnBackend, DamagedBodyIsRefused) {
  std::string path = place_.Path("bad.kvd");
  HANDLE db = OpenDb(path);
  StoreDoc(db, {{"A", 4, kTypeText, "abc"}});
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
  // Cuts the last byte off the stored body while the database is closed.
  ChangeBehind("bad.kvd", "UPDATE %s SET body = substr(body, 1, length(body) - 1)");
  // Opening still succeeds; the damage is found when the document itself is read.
  db = OpenDb(path);
  STATUS s = 0;
  LoadDoc(db, 1, &s);
  EXPECT_EQ(s, kStatusDocumentCorrupt);
  EXPECT_EQ(CloseDatabase(db), kStatusOk);
}

TEST(Database, ReadOnlyFileCanBeReadButNotWritten) {
  // File permissions do not stop root, so the write below would not be refused.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir dir;
  std::string path = dir.File("ro.kvd");
  HANDLE db = OpenDb(path);
  StoreDoc(db, {{"A", 4, kTypeText, "a"}});
  ASSERT_EQ(CloseDatabase(db), kStatusOk);
  ::chmod(path.c_str(), 0444);
  // Opening, reading and even creating a document in memory work on the read-only file. The
  // refusal comes only from UpdateDocument, the step that would write.
  db = OpenDb(path);
  EXPECT_EQ(LoadDoc(db, 1).size(), 1u);
  HANDLE doc = 0;
  ASSERT_EQ(CreateDocument(db, &doc), kStatusOk);
  EXPECT_EQ(UpdateDocument(doc, 0), kStatusReadOnly);
  CloseDocument(doc);
  CloseDatabase(db);
}

}  // namespace
}  // namespace client::test
