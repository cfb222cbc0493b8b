// The export formats through the real programs, on both backends: JSON
// Lines written by dumprex and read by loadrex give back every item exactly
// (the odd ones in their typed or raw forms), the JSON of each form, CSV,
// /I= in every format with its warning, and an unknown /O=.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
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
using testing::ProgramResult;
using testing::Raw;
using testing::ReadFile;
using testing::TestDocument;
using testing::TempDir;
using testing::TestItem;
using testing::Warning;

// Every type as the importer stores it.
const TestDocument kEveryType = {
    Field("Subject", "TEXT", "Hello\nWorld"),
    Field("Tags", "TEXT_LIST", "red|green|"),
    Field("Amount", "NUMBER", "1234.5"),
    Field("Scores", "NUMBER_LIST", "1|2.5|-3"),
    Field("Due", "TIME", "2026-12-22T10:15:00Z"),
    Field("Reminders", "TIME_LIST", "2026-12-22|2026-12-23T08:00:00+01:00"),
    Field("Notes", "RICH_TEXT", "Line one\nLine two"),
    Field("Owner", "USER_ID", "CN=Ada/O=Example"),
};

// Takes the item by value, so the entry given stays as it was and only the returned copy has the
// new flags. The tables use it for flags 0, where the other raw forms expected below show flags 4.
// The flags alone then decide the form of "Flags": a plain text value that is exported as $type,
// $flags and $value.
TestItem WithFlags(TestItem item, std::uint16_t flags) {
  item.flags = flags;
  return item;
}

// Gives the eight bytes lowest first, whatever the byte order of the machine.
// Bits(0x7FF8000000000001) is 01 00 00 00 00 00 F8 7F, which the export of "OtherNaN" shows in
// base64 as AQAAAAAA+H8=.
std::string Bits(std::uint64_t bits) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>(bits >> (8 * i));
  return s;
}

// What JSON has no plain form for, stored as other writers may store it.
const TestDocument kOddValues = {
    Raw("$id", kTypeText, "an item named $id"),
    Raw("Subject", kTypeText, "first"),
    Raw("Subject", kTypeText, "second"),
    Raw("\xFF\xFE", kTypeText, "name not UTF-8"),
    Raw("RawLineFeed", kTypeText, "a\nb\0c"s),
    Raw("Latin1", kTypeText, "caf\xE9"),
    Raw("Control", kTypeText, "tab\t\x01\"q\"\\"),
    Raw("Inf", kTypeNumber, Bits(0x7FF0000000000000ULL)),
    Raw("MinusInf", kTypeNumber, Bits(0xFFF0000000000000ULL)),
    Raw("NaN", kTypeNumber, Bits(0x7FF8000000000000ULL)),
    Raw("OtherNaN", kTypeNumber, Bits(0x7FF8000000000001ULL)),
    Raw("MinusZero", kTypeNumber, Bits(0x8000000000000000ULL)),
    Raw("Big", kTypeNumber, testing::NumberBytes(1.8446744073709552e19)),
    Raw("NoNumbers", kTypeNumberList, testing::Word(0) + testing::Word(0)),
    Raw("NoTimes", kTypeTimeList, testing::Word(0) + testing::Word(0)),
    Raw("NoTexts", kTypeTextList, testing::Word(0)),
    Raw("Entries", kTypeTextList,
        testing::Word(3) + testing::Word(3) + "a\0b"s + testing::Word(1) + "\xFF" +
            testing::Word(0)),
    Raw("NoTime", kTypeTime, Bits(0)),
    Raw("BadTime", kTypeTime, Bits(0x8000000000000000ULL)),
    Raw("Unknown", 0x0302, "\x01\x02"),
    WithFlags(Raw("Flags", kTypeText, "flags 0"), 0),
    Raw("Short", kTypeNumber, "1234567"),
    Raw("OddRich", kTypeRichText,
        "\x82\xFF" + testing::RichTextBytes("x").substr(2, 20) + "\x01" +
            testing::RichTextBytes("x").substr(23)),
    WithFlags(Raw("PlainRich", kTypeRichText, testing::RichTextBytes("r\0s"s)), 0),
    Raw("UserLineFeed", kTypeUserId, "CN=A\nB"s + std::string(8, '\0')),
    Raw("UserBytes", kTypeUserId, "\xFF"s + std::string(8, '\0')),
    Raw("UserTail", kTypeUserId, "CN=A"s + std::string(7, '\0') + "\x01"),
};

// The JSON line with the times of the document, which change from run to
// run, put as T.
std::string WithoutTimes(const std::string& line) {
  // The twelve characters after the T fit a time with milliseconds, such as 10:15:00.123. The item
  // "Due" has only eight there (10:15:00), so item values stay and are still compared. The quotes
  // are part of the match, which is why the expected text has a bare T.
  static const std::regex times("\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z\"");
  return std::regex_replace(line, times, "T");
}

// Each test first makes in.kvd, then exports it to the fixed names "out" and "out.log". Out() and
// Log() read those files at the moment of the call, so a test that exports again must check or
// copy the earlier result first.
class FormatsTest : public ::testing::TestWithParam<testing::Backend> {
 protected:
  void SetUp() override { REX_REQUIRE_BACKEND(GetParam()); }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  // Runs `program` on database `db` with `extra` options; the programs
  // never write to the screen.
  int Run(const std::string& program, const std::string& db,
          const std::vector<std::string>& extra) {
    std::vector<std::string> args = place_.Args(db);
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramResult run = testing::RunProgram(program, args);
    // Output and errors are joined so that one check covers both. It does not stop the test, and
    // the caller still gets the exit code to judge.
    EXPECT_EQ(run.out + run.err, "");
    return run.exit_code;
  }
  int Export(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"/T=" + Path("out"), "/L=" + Path("out.log")};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run("dumprex", "in.kvd", args);
  }
  std::string Out() const { return ReadFile(Path("out")); }
  std::string Log() const { return ReadFile(Path("out.log")); }

  // Must stay declared before place_: members are initialised in the order of declaration, and
  // place_ is built from dir_.
  TempDir dir_;
  testing::DatabasePlace place_{GetParam(), dir_};
};

INSTANTIATE_TEST_SUITE_P(Backends, FormatsTest, REX_BACKENDS);

TEST_P(FormatsTest, JsonLinesGiveBackEveryItemExactly) {
  // The third document has no items. Its exported line holds just the id and the times, with no
  // nested object, so the last '{' in the output is where that line starts.
  testing::MakeDatabase(place_.Path("in.kvd"), {kEveryType, kOddValues, {}});
  ASSERT_EQ(Export({"/O=jsonl"}), 0);
  EXPECT_EQ(Log(), "");
  ASSERT_EQ(Run("loadrex", "back.kvd", {"/P=jsonl", "/T=" + Path("out"), "/L=" + Path("in.log")}),
            0);
  // The empty document gives no document, as an empty record does.
  EXPECT_EQ(ReadFile(Path("in.log")), Warning("An input record contains no fields.", 3,
                                              static_cast<long>(Out().rfind('{') + 1)));
  std::vector<testing::Document> in = testing::ReadDocuments(place_.Path("in.kvd"));
  ASSERT_EQ(in.size(), 3u);
  // Drops the empty document, from which loadrex makes none; the two others must match item for
  // item.
  in.pop_back();
  EXPECT_EQ(testing::ReadDocuments(place_.Path("back.kvd")), in);

  // And the export of the copy is the same text, line for line but for the
  // times of the new documents.
  ASSERT_EQ(Run("dumprex", "back.kvd", {"/O=jsonl", "/T=" + Path("again"), "/L=" + Path("a.log")}),
            0);
  // Cutting at the last '{' removes the line of the empty document, which the copy lacks. The $id
  // values are not masked, so the copy's documents must be numbered 1 and 2 as well.
  const std::string first = Out();
  EXPECT_EQ(WithoutTimes(ReadFile(Path("again"))), WithoutTimes(first.substr(0, first.rfind('{'))));
}

TEST_P(FormatsTest, EachValueHasItsDocumentedForm) {
  testing::MakeDatabase(place_.Path("in.kvd"), {kEveryType, kOddValues});
  ASSERT_EQ(Export({"/O=jsonl"}), 0);
  const std::string out = Out();
  // Line feeds inside values are escaped in JSON, so the first real one ends the first document's
  // line.
  const std::size_t first_end = out.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(WithoutTimes(out.substr(0, first_end + 1)),
            "{\"$id\":1,\"$created\":T,\"$modified\":T,"
            "\"Subject\":\"Hello\\nWorld\",\"Tags\":[\"red\",\"green\",\"\"],\"Amount\":1234.5,"
            "\"Scores\":[1,2.5,-3],\"Due\":{\"$time\":\"2026-12-22T10:15:00Z\"},"
            "\"Reminders\":[{\"$time\":\"2026-12-22\"},{\"$time\":\"2026-12-23T08:00:00+01:00\"}],"
            "\"Notes\":{\"$rich\":\"Line one\\nLine two\"},"
            "\"Owner\":{\"$user\":\"CN=Ada/O=Example\"}}\n");
  // A prefix keeps odd names apart: "$:" for a name that starts like a key of the format, "$2:"
  // for the second item of a name, "$~" for base64 of a name that is not UTF-8. A zero byte in a
  // text is shown as \n (see "Entries"), so "RawLineFeed", which holds a real line feed, needs
  // $bytes to be told from it.
  EXPECT_EQ(
      WithoutTimes(out.substr(first_end + 1)),
      "{\"$id\":2,\"$created\":T,\"$modified\":T,"
      "\"$:$id\":\"an item named $id\","
      "\"Subject\":\"first\",\"$2:Subject\":\"second\","
      "\"$~//4=\":\"name not UTF-8\","
      "\"RawLineFeed\":{\"$bytes\":\"YQpiAGM=\"},"
      "\"Latin1\":{\"$bytes\":\"Y2Fm6Q==\"},"
      "\"Control\":\"tab\\t\\u0001\\\"q\\\"\\\\\","
      "\"Inf\":{\"$number\":\"Infinity\"},\"MinusInf\":{\"$number\":\"-Infinity\"},"
      "\"NaN\":{\"$number\":\"NaN\"},"
      "\"OtherNaN\":{\"$type\":768,\"$flags\":4,\"$value\":\"AQAAAAAA+H8=\"},"
      "\"MinusZero\":-0.0,\"Big\":1.8446744073709552e+19,"
      "\"NoNumbers\":{\"$number_list\":[]},\"NoTimes\":{\"$time_list\":[]},"
      "\"NoTexts\":[],"
      "\"Entries\":[\"a\\nb\",{\"$bytes\":\"/w==\"},\"\"],"
      "\"NoTime\":{\"$time\":\"\"},"
      "\"BadTime\":{\"$type\":1024,\"$flags\":4,\"$value\":\"AAAAAAAAAIA=\"},"
      "\"Unknown\":{\"$type\":770,\"$flags\":4,\"$value\":\"AQI=\"},"
      "\"Flags\":{\"$type\":1280,\"$flags\":0,\"$value\":\"ZmxhZ3MgMA==\"},"
      "\"Short\":{\"$type\":768,\"$flags\":4,\"$value\":\"MTIzNDU2Nw==\"},"
      "\"OddRich\":{\"$type\":1,\"$flags\":4,\"$value\":\"" +
          [] {
            std::string b64;
            // Must be the same bytes as "OddRich" in kOddValues; change both together. Bytes 0 and
            // 1 are replaced, 2 to 21 kept, byte 22 becomes 1, and the rest follows from 23.
            const std::string v = "\x82\xFF" + testing::RichTextBytes("x").substr(2, 20) + "\x01" +
                                  testing::RichTextBytes("x").substr(23);
            static const char* a =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            for (std::size_t i = 0; i < v.size(); i += 3) {
              // Without the cast to unsigned char, a byte such as 0x82 could widen to a negative
              // number and spoil the index into the alphabet. Here 0x82 0xFF starts the text with
              // "gv": 0x82 >> 2 is 32, and the next six bits are 47.
              unsigned n = static_cast<unsigned char>(v[i]) << 16;
              if (i + 1 < v.size()) n |= static_cast<unsigned char>(v[i + 1]) << 8;
              if (i + 2 < v.size()) n |= static_cast<unsigned char>(v[i + 2]);
              b64 += a[n >> 18];
              b64 += a[(n >> 12) & 63];
              // A last group of one byte ends in "==", one of two bytes in "=".
              b64 += i + 1 < v.size() ? a[(n >> 6) & 63] : '=';
              b64 += i + 2 < v.size() ? a[n & 63] : '=';
            }
            return b64;
          }() +
          "\"},"
          "\"PlainRich\":{\"$rich\":\"r\\ns\"},"
          "\"UserLineFeed\":{\"$user\":\"CN=A\\nB\"},"
          "\"UserBytes\":{\"$user\":{\"$bytes\":\"/w==\"}},"
          "\"UserTail\":{\"$type\":1792,\"$flags\":4,\"$value\":\"Q049QQAAAAAAAAAB\"}}\n");
}

TEST_P(FormatsTest, CsvHasAHeaderAndARowADocument) {
  testing::MakeDatabase(
      place_.Path("in.kvd"),
      {{Field("Subject", "TEXT", "Hello, World"), Field("Amount", "NUMBER", "1234.5"),
        Field("Tags", "TEXT_LIST", "red|green")},
       {Field("Subject", "TEXT", "Say \"hi\"\nthen go"), Field("Note", "TEXT", "one"),
        Field("Note", "TEXT", "two"), Raw("Odd", 0x0302, "x")},
       {Field("Due", "TIME", "2026-12-22T10:15:00Z")}});
  ASSERT_EQ(Export({"/O=csv"}), 0);
  // Columns come in the order the names are first met, and a name gets as many as one document
  // needs, hence two for Note. A line feed in a value is written as \r\n inside the quotes.
  EXPECT_EQ(Out(),
            "Subject,Amount,Tags,Note,Note,Due\r\n"
            "\"Hello, World\",1234.5,red|green,,,\r\n"
            "\"Say \"\"hi\"\"\r\nthen go\",,,one,two,\r\n"
            ",,,,,2026-12-22T10:15:00Z\r\n");
  // The place is where the second document's row starts, with each \r\n counted as one: 34 for the
  // header and 35 for the first row, so the next character is 70.
  EXPECT_EQ(Log(), Warning("Unsupported data type for field Odd, not written to output.", 3, 70));
}

TEST_P(FormatsTest, ChosenItemsComeInTheirOrderInEveryFormat) {
  testing::MakeDatabase(place_.Path("in.kvd"),
                        {{Field("Subject", "TEXT", "One"), Field("Amount", "NUMBER", "1"),
                          Field("amount", "NUMBER", "2"), Field("Other", "TEXT", "x")},
                         {Field("Other", "TEXT", "y")}});
  // The formula's text for an unknown name.
  const std::string missing = "No document visited has an item called \"Nope\".";
  // The interchange text.
  ASSERT_EQ(Export({"/I=AMOUNT,Subject,Nope,amount"}), 0);
  // Names match without regard to case, so AMOUNT takes both items in their stored order and the
  // later "amount" adds nothing. The second document has none of the items but still gives its \f.
  EXPECT_EQ(Out(),
            "Amount\3NUMBER\3"
            "1\3\r\n\ramount\3NUMBER\3"
            "2\3\r\n\rSubject\3TEXT\3One\3\r\n\r"
            "\f\r\n\r\f\r\n\r");
  EXPECT_EQ(Log(), Warning(missing, 6, 62));
  // JSON Lines: the keys in the same order.
  ASSERT_EQ(Export({"/O=jsonl", "/I=AMOUNT,Subject,Nope"}), 0);
  const std::string json = WithoutTimes(Out());
  EXPECT_EQ(
      json,
      "{\"$id\":1,\"$created\":T,\"$modified\":T,\"Amount\":1,\"amount\":2,\"Subject\":\"One\"}\n"
      "{\"$id\":2,\"$created\":T,\"$modified\":T}\n");
  EXPECT_EQ(Log(), Warning(missing, 3, static_cast<long>(Out().size() + 1)));
  // CSV: the header is the names given.
  ASSERT_EQ(Export({"/O=csv", "/I=AMOUNT,Subject,Nope"}), 0);
  // AMOUNT heads two columns because the first document has two items that match it; Nope gets
  // none.
  EXPECT_EQ(Out(), "AMOUNT,AMOUNT,Subject\r\n1,2,One\r\n,,\r\n");
  EXPECT_EQ(Log(), Warning(missing, 4, 34));
  // Every name found: no warning; an empty /I= chooses every item.
  ASSERT_EQ(Export({"/O=csv", "/I=other"}), 0);
  EXPECT_EQ(Out(), "other\r\nx\r\ny\r\n");
  EXPECT_EQ(Log(), "");
  // The later /I= replaces the earlier one. Subject coming first shows that the choice of Other is
  // gone.
  ASSERT_EQ(Export({"/I=Other", "/I="}), 0);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Out().substr(0, 8), "Subject\3");
}

TEST_P(FormatsTest, AnUnknownFormatTouchesNoFile) {
  testing::MakeDatabase(place_.Path("in.kvd"), {{Field("Subject", "TEXT", "One")}});
  testing::WriteFile(Path("out"), "old");
  EXPECT_EQ(Export({"/O=xml"}), 1);
  EXPECT_EQ(Log(), testing::Error("Unknown output format for /O=: xml (the formats are text, "
                                  "jsonl and csv).",
                                  0, 0));
  EXPECT_EQ(Out(), "old");
  // For loadrex, /T= is the input. That file exists, so the error can only be about the format.
  EXPECT_EQ(Run("loadrex", "new.kvd", {"/P=csv", "/T=" + Path("out"), "/L=" + Path("in.log")}), 1);
  EXPECT_EQ(
      ReadFile(Path("in.log")),
      testing::Error("Unknown input format for /P=: csv (the formats are text and jsonl).", 0, 0));
  if (!place_.server()) {
    EXPECT_FALSE(std::filesystem::exists(place_.Name("new.kvd")));
  }
}

}  // namespace
}  // namespace rex
