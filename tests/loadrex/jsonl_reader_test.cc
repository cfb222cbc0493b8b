// loadrex /P=jsonl through the program: values as other tools write them
// (what is stored, what is left out with a warning), lines that are refused
// (the run ends there, earlier documents stay), and the line and byte
// numbers of every diagnostic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/loadrex/import_fixture.h"

namespace rex::testing {
namespace {

using namespace std::string_literals;

const std::vector<std::string> kJsonLines = {"/P=jsonl"};

TEST_F(ImportTest, JsonValuesOfOtherToolsBecomeItems) {
  const std::string line =
      "{\"_id\":\"a1\",\"s\":\"a\\nb\\r\",\"u\":\"caf\\u00e9 \\ud83d\\ude00\",\"n\":-3,"
      "\"big\":18446744073709551615,\"f\":2.5e-3,\"ts\":[\"x\",\"\"],\"ns\":[1,2.5],"
      "\"tl\":[{\"$time\":\"2026-12-22\"}],\"e\":[],\"inf\":{\"$number\":\"-Infinity\"},"
      "\"when\":{\"$time\":\"2026-12-22T10:15:00+01:00\"},\"raw\":{\"$value\":\"AQI=\",\"$flags\":"
      "0,\"$type\":770},\"rich\":{\"$rich\":\"r\\ns\"},\"who\":{\"$user\":\"CN=A\\nB\"},"
      "\"$id\":7,\"$created\":\"x\",\"s\":\"again\"}\n";
  Imported got = Import(line, kJsonLines);
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.log, "");
  const std::string nul(1, '\0');
  EXPECT_EQ(got.documents, (std::vector<Document>{{
                               {"_id", 4, kTypeText, "a1"},
                               {"s", 4, kTypeText, "a" + nul + "b\r"},
                               {"u", 4, kTypeText, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
                               {"n", 4, kTypeNumber, NumberBytes(-3)},
                               {"big", 4, kTypeNumber, NumberBytes(18446744073709551615.0)},
                               {"f", 4, kTypeNumber, NumberBytes(2.5e-3)},
                               {"ts", 4, kTypeTextList, TextListBytes({"x", ""})},
                               {"ns", 4, kTypeNumberList, NumberListBytes({1, 2.5})},
                               {"tl", 4, kTypeTimeList, TimeListBytes({"2026-12-22"})},
                               {"e", 4, kTypeTextList, TextListBytes({})},
                               {"inf", 4, kTypeNumber, NumberBytes(-1.0 / 0.0)},
                               {"when", 4, kTypeTime, TimeBytes("2026-12-22T10:15:00+01:00")},
                               {"raw", 0, 0x0302, "\x01\x02"},
                               {"rich", 0, kTypeRichText, RichTextBytes("r" + nul + "s")},
                               {"who", 4, kTypeUserId, UserIdBytes("CN=A\nB")},
                               {"s", 4, kTypeText, "again"},
                           }}));
}

// A \u0000 can only be stored as the byte that is a text's line break: the
// value is stored, and a warning says that it reads back with a line break.
TEST_F(ImportTest, NulCharacterInATextIsStoredAsALineBreakWithAWarning) {
  const std::string nul(1, '\0');
  const struct {
    std::string field;
    Item item;
  } cases[] = {
      {"\"t\":\"a\\u0000b\"", {"t", 4, kTypeText, "a" + nul + "b"}},
      {"\"t\":[\"x\",\"a\\u0000\"]", {"t", 4, kTypeTextList, TextListBytes({"x", "a" + nul})}},
      {"\"t\":{\"$rich\":\"\\u0000\"}", {"t", 0, kTypeRichText, RichTextBytes(nul)}},
  };
  for (const auto& c : cases) {
    Imported got = Import("\n{" + c.field + "}\n", kJsonLines);
    EXPECT_EQ(got.exit_code, 0) << c.field;
    EXPECT_EQ(got.log,
              Warning("Field t holds \\u0000, stored as a line break (the byte 0 is a text's line "
                      "break).",
                      2, 2))
        << c.field;
    EXPECT_EQ(got.documents, (std::vector<Document>{{c.item}})) << c.field;
  }
  // A line break written as \n is no such case.
  Imported plain = Import("{\"t\":\"a\\nb\"}\n", kJsonLines);
  EXPECT_EQ(plain.log, "");
}

TEST_F(ImportTest, ValuesOfNoTypeAreLeftOutWithAWarning) {
  // Each field below is one warning; the record goes on and "ok" is stored.
  const struct {
    std::string field;
    std::string warning;
  } cases[] = {
      {"\"b\":true", "Field b holds true, false or null; not stored."},
      {"\"z\":null", "Field z holds true, false or null; not stored."},
      {"\"o\":{\"a\":1}", "Field o holds an object that is no typed form; not stored."},
      {"\"o2\":{}", "Field o2 holds an object that is no typed form; not stored."},
      {"\"m\":[1,\"x\"]", "Field m holds an array of values of different kinds; not stored."},
      {"\"nest\":[[1]]", "Field nest holds an array of values of different kinds; not stored."},
      {"\"bad\":{\"$bytes\":\"!!\"}",
       "Field bad holds a malformed $bytes, $number or $value form; not stored."},
      {"\"num\":{\"$number\":\"inf\"}",
       "Field num holds a malformed $bytes, $number or $value form; not stored."},
      {"\"rw\":{\"$type\":1,\"$flags\":70000,\"$value\":\"\"}",
       "Field rw holds a malformed $bytes, $number or $value form; not stored."},
      {"\"nl\":{\"$number_list\":[\"x\"]}",
       "Field nl holds an array of values of different kinds; not stored."},
      {"\"$oid\":1", "Field $oid has a reserved name; not stored."},
      {"\"\":1", "A field's name is empty or longer than 255 bytes; not stored."},
      {"\"" + std::string(256, 'n') + "\":1",
       "A field's name is empty or longer than 255 bytes; not stored."},
  };
  for (const auto& c : cases) {
    const std::string text = "\n{" + c.field + ",\"ok\":\"yes\"}\n";
    Imported got = Import(text, kJsonLines);
    EXPECT_EQ(got.exit_code, 0) << c.field;
    EXPECT_EQ(got.log, Warning(c.warning, 2, 2)) << c.field;
    EXPECT_EQ(got.documents, (std::vector<Document>{{Text("ok", "yes")}})) << c.field;
  }
}

TEST_F(ImportTest, ATimeThatIsNoTimeIsStoredAsNoTime) {
  Imported got = Import("{\"t\":{\"$time\":\"soon\"}}\n", kJsonLines);
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.log, Diagnostic("WARNING", StatusText(kStatusNotATime), 1, 1));
  EXPECT_EQ(got.documents, (std::vector<Document>{{{"t", 4, kTypeTime, std::string(8, '\0')}}}));
}

TEST_F(ImportTest, ARefusedLineEndsTheRunAndKeepsWhatCameBefore) {
  const std::string kBadNumber =
      "The line holds a number that is not valid JSON, beyond the range of a double or an integer "
      "of more than 64 bits.";
  const std::string first = "{\"a\":1}\r\n";  // CR LF ends a line as LF does
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"{\"a\":1,}", "The line is not valid JSON: "},
      {"[1,2]", "The line is not a JSON object."},
      {"{\"a\":1} {\"b\":2}", "The line is not valid JSON: "},
      {"{\"a\":\"\xFF\"}", "The line is not valid JSON: "},
      {"{\"a\":1e999}", kBadNumber},
      {"{\"a\":[-123456789012345678901234567890]}", kBadNumber},
      {"{\"a\":01}", kBadNumber},
      {"\"text\"", "The line is not a JSON object."},
  };
  for (const auto& c : cases) {
    Imported got = Import(first + "\n   \n" + c.line + "\n{\"c\":3}\n", kJsonLines);
    EXPECT_EQ(got.exit_code, 1) << c.line;
    // Line 4, which starts at byte 1 + 8 (the CR LF counted once) + 1 + 4.
    const std::string head = "\r\nERROR: " + c.error;
    EXPECT_EQ(got.log.substr(0, head.size()), head) << c.line;
    const std::string tail = " \r\nNear line number 4, byte number 14.\r\n";
    ASSERT_GE(got.log.size(), tail.size());
    EXPECT_EQ(got.log.substr(got.log.size() - tail.size()), tail) << c.line;
    EXPECT_EQ(got.documents, (std::vector<Document>{{{"a", 4, kTypeNumber, NumberBytes(1)}}}))
        << c.line;
  }
}

TEST_F(ImportTest, LinesWithoutItemsGiveNoDocument) {
  Imported got = Import("{\"$id\":1,\"$created\":\"2026-12-22T10:15:00.000Z\"}\n{}\n{\"a\":\"x\"}",
                        kJsonLines);
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.log, Warning("An input record contains no fields.", 1, 1) +
                         Warning("An input record contains no fields.", 2, 49));
  // The last line needs no LF.
  EXPECT_EQ(got.documents, (std::vector<Document>{{Text("a", "x")}}));
}

TEST_F(ImportTest, AnEmptyJsonFileStoresNothing) {
  Imported got = Import("", kJsonLines);
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.log, "");
  EXPECT_TRUE(got.documents.empty());
}

}  // namespace
}  // namespace rex::testing

namespace rex::testing {
namespace {

// The import's options work on JSON lines as on records of the interchange
// text: /E= sets refused lines aside as they stand (the line and its line
// end, with the blank lines before it), /N=1 checks without a database,
// /A=1 stores nothing of a run that fails.
TEST_F(ImportTest, JsonLinesTakeTheImportsOptions) {
  const std::string text =
      "{\"a\":1}\r\n"
      "{\"a\":,}\n"
      "\n"
      "[2]\r\n"
      "\n"
      "{\"b\":\"two\"}";
  const std::string rejects = dir_.File("rejects.jsonl");
  Imported got = Import(text, {"/P=jsonl", "/E=" + rejects});
  EXPECT_EQ(got.exit_code, 1);
  EXPECT_EQ(ReadFile(rejects), "{\"a\":,}\n\n[2]\r\n");
  EXPECT_EQ(got.documents,
            (std::vector<Document>{{{"a", 4, kTypeNumber, NumberBytes(1)}}, {Text("b", "two")}}));
  const std::string counted = "2 records are stored and 2 rejected into " + rejects + ".";
  EXPECT_NE(got.log.find("Near line number 2, byte number 9."), std::string::npos) << got.log;
  EXPECT_NE(got.log.find("Near line number 4, byte number 18."), std::string::npos) << got.log;
  EXPECT_NE(got.log.find(counted), std::string::npos) << got.log;

  // Checking first logs the same and stores nothing.
  const std::string checked_rejects = dir_.File("checked.jsonl");
  Imported checked = Import(text, {"/P=jsonl", "/N=1", "/E=" + checked_rejects});
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_EQ(ReadFile(checked_rejects), ReadFile(rejects));
  EXPECT_TRUE(checked.documents.empty());

  // All or nothing: the refused line ends the run, and nothing stays.
  Imported all = Import(text, {"/P=jsonl", "/A=1"});
  EXPECT_EQ(all.exit_code, 1);
  EXPECT_TRUE(all.documents.empty());
}

// A run that a refused line stopped continues with /R=1 once the line is
// mended: the lines stored before are not stored again.
TEST_F(ImportTest, JsonLinesResumeAfterTheLineIsMended) {
  const std::string db = place_.Name("resumed.kvd");
  const std::string file = dir_.File("resumed.jsonl");
  const std::string log = dir_.File("resumed.log");
  const auto run = [&](const std::string& text) {
    WriteFile(file, text);
    return RunLoadrex({"/P=jsonl", "/R=1", "/D=" + db, "/T=" + file, "/L=" + log}, dir_.path())
        .exit_code;
  };
  const std::string mended = "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n";
  EXPECT_EQ(run("{\"a\":1}\n{\"a\":,}\n{\"a\":3}\n"), 1);
  EXPECT_EQ(run(mended), 0);
  EXPECT_EQ(ReadFile(log), "");
  const auto number = [](double v) { return Document{{"a", 4, kTypeNumber, NumberBytes(v)}}; };
  EXPECT_EQ(ReadDocuments(place_.Path("resumed.kvd")),
            (std::vector<Document>{number(1), number(2), number(3)}));
  // Run again, the whole text is known: nothing more is stored.
  EXPECT_EQ(run(mended), 0);
  EXPECT_EQ(ReadDocuments(place_.Path("resumed.kvd")).size(), 3u);
}

}  // namespace
}  // namespace rex::testing
