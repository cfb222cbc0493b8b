// The dumprex program end to end: databases made through the client library,
// the real build/bin/dumprex run on them, and the exact bytes of its text
// file and log, its exit code, and silence on standard output and error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/api.h"
#include "tests/dumprex/database_builder.h"
#include "tests/testing/backend.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/program.h"

namespace rex {
namespace {

using namespace std::string_literals;
using testing::Field;
using testing::Diagnostic;
using testing::ProgramResult;
using testing::Raw;
using testing::ReadFile;
using testing::StatusText;
using testing::TempDir;
using testing::TestDocument;

// The record separator line with the default separator.
const std::string kEnd = "\f\r\n\r";

// One field line on disk with the default field separator.
std::string Line(const std::string& name, const std::string& keyword, const std::string& value) {
  return name + "\3" + keyword + "\3" + value + "\3\r\n\r";
}

class DumprexTest : public ::testing::Test {
 protected:
  explicit DumprexTest(testing::Backend backend = testing::Backend::kLocal)
      : place_(backend, dir_) {}
  // The database as OpenDatabase takes it.
  std::string Db() const { return place_.Path("in.kvd"); }
  std::string TextPath() const { return dir_.File("out.txt"); }
  std::string LogPath() const { return dir_.File("out.log"); }
  std::string Text() const { return ReadFile(TextPath()); }
  std::string Log() const { return ReadFile(LogPath()); }

  void Make(const std::vector<TestDocument>& documents) { testing::MakeDatabase(Db(), documents); }

  // Runs dumprex on the test's database, text file and log; `extra` comes
  // last, so its options win. The program never writes to the screen.
  int Export(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = place_.Args("in.kvd");
    args.insert(args.end(), {"/T=" + TextPath(), "/L=" + LogPath()});
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramResult run = testing::RunProgram("dumprex", args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    return run.exit_code;
  }

  TempDir dir_;
  testing::DatabasePlace place_;
};

// The same over both backends.
class DumprexOnBackend : public DumprexTest,
                         public ::testing::WithParamInterface<testing::Backend> {
 protected:
  DumprexOnBackend() : DumprexTest(GetParam()) {}
  void SetUp() override { REX_REQUIRE_BACKEND(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Backends, DumprexOnBackend, REX_BACKENDS);

TEST_P(DumprexOnBackend, OneTextItemGivesTheDocumentedBytes) {
  Make({{Field("Subject", "TEXT", "Hello")}});
  EXPECT_EQ(Export(), 0);
  EXPECT_EQ(Text(), "Subject\3TEXT\3Hello\3\r\n\r\f\r\n\r");
  EXPECT_EQ(Log(), "");
}

TEST_P(DumprexOnBackend, OneItemOfEachType) {
  Make({{Field("Subject", "TEXT", "Hello\nworld"), Field("Tags", "TEXT_LIST", "a|b||c"),
         Field("Amount", "NUMBER", "1234.5"), Field("Scores", "NUMBER_LIST", "1|0.1|-2e-7"),
         Field("Sent", "TIME", "2024-04-02 09:15:00"),
         Field("Seen", "TIME_LIST", "2024-04-02T09:15:00+02:00|2024-04-03"),
         Field("Summary", "RICH_TEXT", "First.\nSecond."),
         Field("Author", "USER_ID", "CN=Ann Smith/O=Example")}});
  EXPECT_EQ(Export(), 0);
  EXPECT_EQ(Text(), Line("Subject", "TEXT", "Hello\r\nworld") +
                        Line("Tags", "TEXT_LIST", "a|b||c") + Line("Amount", "NUMBER", "1234.5") +
                        Line("Scores", "NUMBER_LIST", "1|0.1|-2e-07") +
                        Line("Sent", "TIME", "2024-04-02T09:15:00") +
                        Line("Seen", "TIME_LIST", "2024-04-02T09:15:00+02:00|2024-04-03") +
                        Line("Summary", "RICH_TEXT", "First.\r\nSecond.") +
                        Line("Author", "USER_ID", "CN=Ann Smith/O=Example") + kEnd);
  EXPECT_EQ(Log(), "");
}

TEST_P(DumprexOnBackend, TextLimitsAndTheirWarningPositions) {
  const std::size_t lengths[] = {5998, 6000, 6001};
  TestDocument doc;
  for (std::size_t i = 0; i < 3; ++i)
    doc.push_back(
        Raw(std::string(1, static_cast<char>('A' + i)), kTypeText, std::string(lengths[i], 'x')));
  Make({doc});
  EXPECT_EQ(Export(), 0);

  std::string text, log;
  long byte = 1;
  for (std::size_t i = 0; i < 3; ++i) {
    std::string name(1, static_cast<char>('A' + i));
    std::size_t written = std::min<std::size_t>(lengths[i], 6000);
    long value_start = byte + 7;  // name FS TEXT FS
    if (lengths[i] >= 6000)
      log += Diagnostic("WARNING",
                        "Field " + name + " is near the maximum length; possibly truncated.",
                        static_cast<long>(i) + 1, value_start);
    text += Line(name, "TEXT", std::string(written, 'x'));
    byte = value_start + static_cast<long>(written) + 3;  // FS LF CR
  }
  EXPECT_EQ(Text(), text + kEnd);
  EXPECT_EQ(Log(), log);
}

TEST_P(DumprexOnBackend, RecordsOfDocumentsWithoutWrittenItems) {
  Make({
      {},
      {Raw("Odd", 0x0302, "12345678"), Field("After", "TEXT", "x")},
      {Raw("Only", 0x0005, "")},
  });
  EXPECT_EQ(Export(), 0);
  // The unsupported item leaves nothing: the next field follows at once.
  EXPECT_EQ(Text(), kEnd + Line("After", "TEXT", "x") + kEnd + kEnd);
  const std::string unsupported = "Unsupported data type for field ";
  EXPECT_EQ(Log(), Diagnostic("WARNING", unsupported + "Odd, not written to output.", 2, 4) +
                       Diagnostic("WARNING", unsupported + "Only, not written to output.", 4, 22));
}

TEST_P(DumprexOnBackend, DocumentsInSearchOrder) {
  Make({{Field("Subject", "TEXT", "first"), Field("N", "TEXT", "1")},
        {Field("Subject", "TEXT", "second")},
        {Field("Subject", "TEXT", "third")}});
  EXPECT_EQ(Export(), 0);
  EXPECT_EQ(Text(), Line("Subject", "TEXT", "first") + Line("N", "TEXT", "1") + kEnd +
                        Line("Subject", "TEXT", "second") + kEnd +
                        Line("Subject", "TEXT", "third") + kEnd);
  EXPECT_EQ(Log(), "");
}

TEST_P(DumprexOnBackend, FormulaSelectsDocuments) {
  Make({{Field("Subject", "TEXT", "a")}, {Field("Subject", "TEXT", "b")}});
  EXPECT_EQ(Export({"/F=Subject = \"b\""}), 0);
  EXPECT_EQ(Text(), Line("Subject", "TEXT", "b") + kEnd);
  EXPECT_EQ(Log(), "");

  // A formula that selects nothing: an empty text file, an empty log.
  EXPECT_EQ(Export({"/F=@False"}), 0);
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(Log(), "");

  // The last /F= wins.
  EXPECT_EQ(Export({"/F=@False", "/F=@All"}), 0);
  EXPECT_EQ(Text(), Line("Subject", "TEXT", "a") + kEnd + Line("Subject", "TEXT", "b") + kEnd);
}

std::string CompileErrorText(const std::string& formula);

// Items whose names are no plain formula names are selected by their names
// in backquotes.
TEST_F(DumprexTest, QuotedItemNamesInFormulas) {
  Make({{Field("Installed-Size", "NUMBER", "120"), Field("2nd", "TEXT", "x")},
        {Field("Installed-Size", "NUMBER", "80"), Field("a`b\\c", "TEXT", "y")}});
  const std::string first =
      Line("Installed-Size", "NUMBER", "120") + Line("2nd", "TEXT", "x") + kEnd;
  const std::string second =
      Line("Installed-Size", "NUMBER", "80") + Line("a`b\\c", "TEXT", "y") + kEnd;
  struct Case {
    const char* formula;
    std::string text;
    std::string log = "";
  } cases[] = {
      {"`Installed-Size` > 100", first},
      {"`installed-size` < 100", second},
      {"`2nd` = \"x\"", first},
      {"`a\\`b\\\\c` = \"y\"", second},
      {"@IsAvailable(`a\\`b\\\\c`)", second},
      // Unquoted it is a difference of two missing items, which the log
      // names.
      {"Installed-Size > 100", "",
       Diagnostic("WARNING", "No document visited has an item called \"Installed\".", 1, 1) +
           Diagnostic("WARNING", "No document visited has an item called \"Size\".", 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(Export({std::string("/F=") + c.formula}), 0);
    EXPECT_EQ(Text(), c.text);
    EXPECT_EQ(Log(), c.log);
  }
  EXPECT_EQ(Export({"/F=`Installed-Size > 100"}), 1);
  EXPECT_EQ(Log(), Diagnostic("ERROR", CompileErrorText("`Installed-Size > 100"), 1, 1));
  EXPECT_NE(Log().find("item name not closed"), std::string::npos);
}

// The text of the compile error that CompileFormula reports for `formula`.
std::string CompileErrorText(const std::string& formula) {
  EXPECT_EQ(InitClient(), 0);
  HANDLE handle = 0;
  std::uint16_t scratch = 0, error = 0;
  STATUS status =
      CompileFormula(0, 0, 0, formula.data(), static_cast<std::uint16_t>(formula.size()), &handle,
                     &scratch, &error, &scratch, &scratch, &scratch, &scratch);
  EXPECT_EQ(StatusCode(status), kStatusFormulaError) << formula;
  TermClient();
  return StatusText(error);
}

TEST_P(DumprexOnBackend, FaultyFormulaLogsItsCompileError) {
  Make({{Field("Subject", "TEXT", "a")}});
  for (std::string formula : {"Subject = ", "@NoSuchFunction(1)", ""}) {
    std::string expected = CompileErrorText(formula);
    EXPECT_NE(expected, StatusText(kStatusFormulaError));
    // The text file of an earlier run is left as it was.
    testing::WriteFile(TextPath(), "earlier export");
    EXPECT_EQ(Export({"/F=" + formula}), 1) << formula;
    EXPECT_EQ(Text(), "earlier export") << formula;
    EXPECT_EQ(Log(), Diagnostic("ERROR", expected, 1, 1)) << formula;
  }
}

TEST_P(DumprexOnBackend, FilesThatCannotBeOpened) {
  Make({{Field("Subject", "TEXT", "a")}});
  // No log: nothing anywhere, not even the text file.
  EXPECT_EQ(Export({"/L=" + dir_.File("missing/x.log")}), 1);
  EXPECT_FALSE(std::filesystem::exists(TextPath()));

  // No text file: one entry, before any position exists.
  EXPECT_EQ(Export({"/T=" + dir_.File("missing/x.txt")}), 1);
  EXPECT_EQ(Log(), Diagnostic("ERROR", "Unable to open the text file.", 0, 0));
}

TEST_P(DumprexOnBackend, FullDiskIsAFailure) {
  Make({{Field("Subject", "TEXT", "Hello")}});
  EXPECT_EQ(Export({"/T=/dev/full"}), 1);
  // 21 bytes of the field line and 3 of the record separator line, 2 LFs.
  EXPECT_EQ(Log(), Diagnostic("ERROR", "Unable to write the text file.", 3, 25));
}

TEST_P(DumprexOnBackend, FieldThatCannotReadBackIsWrittenWithAWarning) {
  Make({{Raw("Two words", kTypeText, "x"), Raw("Sep", kTypeText, "a\3b"),
         Field("Fine", "TEXT", "y")}});
  EXPECT_EQ(Export(), 0);
  EXPECT_EQ(Text(), Line("Two words", "TEXT", "x") + Line("Sep", "TEXT", "a\3b") +
                        Line("Fine", "TEXT", "y") + kEnd);
  const std::string loss =
      " contains a separator or control character and will not read back as written.";
  EXPECT_EQ(Log(), Diagnostic("WARNING", "Field Two words" + loss, 1, 16) +
                       Diagnostic("WARNING", "Field Sep" + loss, 2, 29));
}

// A name that begins with a byte order mark reads back whole anywhere but
// at the very start of the file, where the importer skips those bytes.
TEST_P(DumprexOnBackend, ByteOrderMarkAtTheStartOfTheFileIsWarnedAbout) {
  const std::string bom = "\xEF\xBB\xBF";
  Make({{Raw(bom + "A", kTypeText, "x"), Raw(bom + "B", kTypeText, "y")}});
  EXPECT_EQ(Export(), 0);
  EXPECT_EQ(Text(), Line(bom + "A", "TEXT", "x") + Line(bom + "B", "TEXT", "y") + kEnd);
  EXPECT_EQ(Log(), Diagnostic("WARNING",
                              "Field " + bom +
                                  "A contains a separator or control character and will not "
                                  "read back as written.",
                              1, 11));
}

TEST_P(DumprexOnBackend, WarningPositionsBehindLineBreaksAndControlBytes) {
  // Line breaks, CRs and other control bytes before, on and after the
  // 16-byte steps of the copy, in values of every length class: each LF
  // written as CR LF, and the positions of later warnings counted from it.
  std::string body = "a\0"s + std::string(14, 'b') + "\0"s + std::string(15, 'c') + "\r\0\0"s +
                     std::string(40, 'd') + "\x1F";
  Make({{Raw("Body", kTypeText, body), Raw("Sep", kTypeText, std::string(33, 'e') + "\3f"),
         Raw("Tab", kTypeTextList, testing::TextListBytes({"x\ty", std::string(20, 'z') + "\n"})),
         Field("Fine", "TEXT", "y")}});
  EXPECT_EQ(Export(), 0);
  std::string shown = body;
  for (char& c : shown)
    if (c == '\0') c = '\n';
  std::string on_disk;
  for (char c : shown) {
    if (c == '\n') on_disk += '\r';
    on_disk += c;
  }
  std::string list = "x\ty|" + std::string(20, 'z') + "\r\n";
  EXPECT_EQ(Text(), Line("Body", "TEXT", on_disk) +
                        Line("Sep", "TEXT", std::string(33, 'e') + "\3f") +
                        Line("Tab", "TEXT_LIST", list) + Line("Fine", "TEXT", "y") + kEnd);
  const std::string loss =
      " contains a separator or control character and will not read back as written.";
  // Body: 76 bytes, 4 line breaks; its line ends on line 6 at byte
  // 1 + 10 + 76 + 3. Sep's value starts 9 bytes on; Tab's on line 7, 35 + 3
  // + 14 bytes behind that.
  EXPECT_EQ(Log(), Diagnostic("WARNING", "Field Sep" + loss, 6, 99) +
                       Diagnostic("WARNING", "Field Tab" + loss, 7, 151));
}

TEST_P(DumprexOnBackend, LineFeedInANameIsWrittenAsALineBreak) {
  Make({{Raw("a\nb", kTypeText, "v"), Raw("c d", kTypeText, "w")}});
  EXPECT_EQ(Export(), 0);
  EXPECT_EQ(Text(), Line("a\r\nb", "TEXT", "v") + Line("c d", "TEXT", "w") + kEnd);
  const std::string loss =
      " contains a separator or control character and will not read back as written.";
  // The LF counts as one byte and starts line 2.
  EXPECT_EQ(Log(), Diagnostic("WARNING", "Field a\nb" + loss, 2, 10) +
                       Diagnostic("WARNING", "Field c d" + loss, 3, 23));
}

TEST_P(DumprexOnBackend, SeparatorOptions) {
  Make({{Field("L", "TEXT_LIST", "a|b"), Field("T", "TEXT", "x")}});
  const std::string loss =
      " contains a separator or control character and will not read back as written.";
  struct {
    std::vector<std::string> options;
    std::string text;
    std::string log;
  } cases[] = {
      // Modulo 256, negative numbers from 256, no digits 0. A list separator
      // 0 ends the list text after its first entry: the warning says so.
      {{"/rs=268", "/fs=-1", "/ls=abc"},
       "L\xFFTEXT_LIST\xFF"
       "a\xFF\r\n\rT\xFFTEXT\xFFx\xFF\r\n\r\f\r\n\r",
       Diagnostic("WARNING", "Field L" + loss, 1, 13)},
      // Blanks skipped, a plus sign taken.
      {{"/fs= 7", "/ls=+59"}, "L\7TEXT_LIST\7a;b\7\r\n\rT\7TEXT\7x\7\r\n\r\f\r\n\r", ""},
      // A record separator LF is written as CR LF, like the LF after it.
      {{"/rs=10"}, "L\3TEXT_LIST\3a|b\3\r\n\rT\3TEXT\3x\3\r\n\r\r\n\r\n\r", ""},
      // The last occurrence wins.
      {{"/rs=10", "/rs=65"}, "L\3TEXT_LIST\3a|b\3\r\n\rT\3TEXT\3x\3\r\n\rA\r\n\r", ""},
      // Wrong case, upper-case RS and a dash match nothing.
      {{"/s=x", "/RS=65", "-fs=7", "/f=@False", "/FS=9"},
       "L\3TEXT_LIST\3a|b\3\r\n\rT\3TEXT\3x\3\r\n\r\f\r\n\r",
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Export(c.options), 0) << c.options[0];
    EXPECT_EQ(Text(), c.text) << c.options[0];
    EXPECT_EQ(Log(), c.log) << c.options[0];
  }
}

TEST_F(DumprexTest, DefaultsAndLongNames) {
  // No options: DUMPREX.KVD in the working folder, DUMPREX.TXT, DUMPREX.LOG.
  testing::MakeDatabase(dir_.File("DUMPREX.KVD"), {{Field("Subject", "TEXT", "Hello")}});
  ProgramResult run = testing::RunProgram("dumprex", {}, dir_.path().string());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(ReadFile(dir_.File("DUMPREX.TXT")), Line("Subject", "TEXT", "Hello") + kEnd);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("DUMPREX.LOG")));
  EXPECT_EQ(ReadFile(dir_.File("DUMPREX.LOG")), "");

  // Names far beyond 99 bytes are used whole.
  std::string deep = dir_.File(std::string(120, 'd'));
  std::filesystem::create_directory(deep);
  std::string db = deep + "/" + std::string(150, 'b') + ".kvd";
  testing::MakeDatabase(db, {{Field("Subject", "TEXT", "deep")}});
  std::string text = deep + "/" + std::string(140, 't') + ".txt";
  std::string log = deep + "/" + std::string(140, 'l') + ".log";
  run = testing::RunProgram("dumprex", {"/D=" + db, "/T=" + text, "/L=" + log});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(text), Line("Subject", "TEXT", "deep") + kEnd);
  EXPECT_EQ(ReadFile(log), "");
}

TEST_F(DumprexTest, ServerNameThatCannotBeReached) {
  Make({{Field("Subject", "TEXT", "a")}});
  ASSERT_EQ(InitClient(), 0);
  std::string path;
  ASSERT_EQ(BuildNetPath(0, "no-such-rex-service", Db().c_str(), path), 0);
  HANDLE handle = 0;
  STATUS refused = OpenDatabase(path.c_str(), &handle);
  TermClient();
  ASSERT_NE(refused, 0);
  EXPECT_EQ(Export({"/S=no-such-rex-service"}), 1);
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(Log(), Diagnostic("ERROR", StatusText(refused), 1, 1));
  // "/S=" alone is the default empty server name.
  EXPECT_EQ(Export({"/S=no-such-rex-service", "/S="}), 0);
  EXPECT_EQ(Text(), Line("Subject", "TEXT", "a") + kEnd);
}

}  // namespace
}  // namespace rex
