// The round trip through both programs: a file is imported by loadrex into a
// new database and exported by dumprex; that export, imported and exported
// once more, must come back byte for byte. Run on the benchmark generator's
// file of every type, on a file of edge values, and on the bundled example.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testing/backend.h"
#include "tests/testing/files.h"
#include "tests/testing/program.h"

namespace rex {
namespace {

using namespace std::string_literals;
using testing::ProgramResult;
using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteFile;

// Where two byte strings first differ, with a little context, for messages.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "equal";
  std::size_t from = i < 40 ? 0 : i - 40;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(i) + ":\n  " + a.substr(from, 80) + "\n  " +
         b.substr(from, 80);
}

// Over both backends: the databases are local files or lie on the test server.
class RoundTripTest : public ::testing::TestWithParam<testing::Backend> {
 protected:
  void SetUp() override { REX_REQUIRE_BACKEND(GetParam()); }

  // Imports `text_file` into a new database and exports it; returns the
  // exported bytes. Both programs must succeed; dumprex must log nothing.
  std::string Pass(const std::string& text_file) { return Pass(place_, text_file); }
  std::string Pass(const testing::DatabasePlace& place, const std::string& text_file) {
    std::string n = std::to_string(++passes_);
    std::string out = dir_.File("export" + n + ".txt");
    std::vector<std::string> load = place.Args("db" + n + ".kvd");
    std::vector<std::string> dump = load;
    load.insert(load.end(), {"/T=" + text_file, "/L=" + dir_.File("loadrex" + n + ".log")});
    dump.insert(dump.end(), {"/T=" + out, "/L=" + dir_.File("dumprex" + n + ".log")});
    ProgramResult in = RunProgram("loadrex", load);
    EXPECT_EQ(in.exit_code, 0) << ReadFile(dir_.File("loadrex" + n + ".log"));
    EXPECT_EQ(in.out + in.err, "");
    ProgramResult back = RunProgram("dumprex", dump);
    EXPECT_EQ(back.out + back.err, "");
    EXPECT_EQ(back.exit_code, 0);
    EXPECT_EQ(ReadFile(dir_.File("dumprex" + n + ".log")), "");
    return ReadFile(out);
  }

  std::string ImportLog(int pass) const {
    return ReadFile(dir_.File("loadrex" + std::to_string(pass) + ".log"));
  }

  // First export, then the export of that export: the two must be equal.
  std::string RoundTrip(const std::string& source) {
    std::string first = Pass(source);
    WriteFile(dir_.File("first.txt"), first);
    std::string second = Pass(dir_.File("first.txt"));
    EXPECT_TRUE(first == second) << FirstDifference(first, second);
    return first;
  }

  TempDir dir_;
  testing::DatabasePlace place_{GetParam(), dir_};
  int passes_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Backends, RoundTripTest, REX_BACKENDS);

TEST_P(RoundTripTest, GeneratedFileOfEveryType) {
  std::string source = dir_.File("generated.txt");
  std::string command = std::string(REX_GEN_INTERCHANGE) + " 2000 " + source;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string exported = RoundTrip(source);
  for (const char* keyword : {"\3TEXT\3", "\3TEXT_LIST\3", "\3NUMBER\3", "\3NUMBER_LIST\3",
                              "\3TIME\3", "\3TIME_LIST\3", "\3RICH_TEXT\3", "\3USER_ID\3"})
    EXPECT_NE(exported.find(keyword), std::string::npos) << keyword;
  EXPECT_EQ(ImportLog(1), "");
  EXPECT_EQ(ImportLog(2), "");
}

// The benchmark's other record shapes (few large TEXT fields, many NUMBER
// and TIME fields, short records) import without a word and export to a
// text that exports the same again, so that their figures measure whole
// runs.
TEST_P(RoundTripTest, GeneratedFilesOfEveryShape) {
  for (const char* shape : {"large", "small", "short"}) {
    SCOPED_TRACE(shape);
    std::string source = dir_.File(std::string(shape) + ".txt");
    std::string command = std::string(REX_GEN_INTERCHANGE) + " --shape=" + shape + " 300 " + source;
    ASSERT_EQ(std::system(command.c_str()), 0);
    int first_pass = passes_ + 1;
    std::string exported = RoundTrip(source);
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\f'), 300);
    EXPECT_EQ(ImportLog(first_pass), "");
  }
}

// Fields of a hand-made file: every type with the values that are easy to
// lose on the way (as contents of the interchange file, CR LF line breaks).
const char* const kEdgeFields[] = {
    "Lines\3TEXT\3first line\r\nsecond line\r\n\r\nafter an empty line\r\n\3",
    "LoneCr\3TEXT\3a\rb\r\r\nc\3",
    "EmptyText\3TEXT\3\3",
    "Bytes\3TEXT\3\x80\xFF\x7F\t tab and blank\3",
    "Colours\3TEXT_LIST\3red|green||\3",
    "OneEmptyEntry\3TEXT_LIST\3\3",
    "Tenth\3NUMBER\3"
    "0.1\3",
    "Big\3NUMBER\3"
    "1e300\3",
    "NegativeZero\3NUMBER\3-0\3",
    "Overflow\3NUMBER\3"
    "1e999\3",
    "NegativeOverflow\3NUMBER\3-1e999\3",
    "Tiny\3NUMBER\3"
    "5e-324\3",
    "Integer\3NUMBER\3"
    "123456789012345678\3",
    "EmptyNumber\3NUMBER\3\3",
    "Numbers\3NUMBER_LIST\3"
    "0.1|1e300|-0|1e999||-2.5e-7|\3",
    "Plain\3TIME\3"
    "2024-02-29 13:45:06\3",
    "Zoned\3TIME\3"
    "2024-02-29T13:45:06+01:00\3",
    "Utc\3TIME\3"
    "2024-02-29 13:45:06.25Z\3",
    "DateOnly\3TIME\3"
    "2024-02-29\3",
    "EmptyTime\3TIME\3\3",
    "Times\3TIME_LIST\3"
    "1999-12-31 23:59:59|2000-01-01 00:00:00-05:30||2001-02-03\3",
    "Rich\3RICH_TEXT\3one paragraph\r\nanother\r\n\3",
    "EmptyRich\3RICH_TEXT\3\3",
    "Owner\3USER_ID\3"
    "CN=Ann Other/O=Example\r\nsecond line\3",
    "EmptyOwner\3USER_ID\3\3",
};

TEST_P(RoundTripTest, EdgeValues) {
  std::string source;
  for (const char* field : kEdgeFields) source += std::string(field) + "\r\n";
  source += "\f\r\n";
  source += "Second\3TEXT\3record\3\r\n\f\r\n";
  WriteFile(dir_.File("edge.txt"), source);
  std::string exported = RoundTrip(dir_.File("edge.txt"));
  // Every value made it, in the exporter's form of it. Every line after the
  // first begins with the CR that ends the line before.
  const char* const lines[] = {
      "Lines\3TEXT\3first line\r\nsecond line\r\n\r\nafter an empty line\r\n\3\r\n",
      "\rLoneCr\3TEXT\3a\rb\r\r\nc\3\r\n",
      "\rEmptyText\3TEXT\3\3\r\n",
      "\rBytes\3TEXT\3\x80\xFF\x7F\t tab and blank\3\r\n",
      "\rColours\3TEXT_LIST\3red|green||\3\r\n",
      "\rOneEmptyEntry\3TEXT_LIST\3\3\r\n",
      "\rTenth\3NUMBER\3"
      "0.1\3\r\n",
      "\rBig\3NUMBER\3"
      "1e+300\3\r\n",
      "\rNegativeZero\3NUMBER\3"
      "0\3\r\n",
      "\rOverflow\3NUMBER\3"
      "1e999\3\r\n",
      "\rNegativeOverflow\3NUMBER\3-1e999\3\r\n",
      "\rTiny\3NUMBER\3"
      "5e-324\3\r\n",
      "\rInteger\3NUMBER\3"
      "123456789012345680\3\r\n",
      "\rEmptyNumber\3NUMBER\3"
      "0\3\r\n",
      "\rNumbers\3NUMBER_LIST\3"
      "0.1|1e+300|0|1e999|0|-2.5e-07|0\3\r\n",
      "\rPlain\3TIME\3"
      "2024-02-29T13:45:06\3\r\n",
      "\rZoned\3TIME\3"
      "2024-02-29T13:45:06+01:00\3\r\n",
      "\rUtc\3TIME\3"
      "2024-02-29T13:45:06.25Z\3\r\n",
      "\rDateOnly\3TIME\3"
      "2024-02-29\3\r\n",
      "\rEmptyTime\3TIME\3\3\r\n",
      "\rTimes\3TIME_LIST\3"
      "1999-12-31T23:59:59|2000-01-01T00:00:00-05:30||2001-02-03\3\r\n",
      "\rRich\3RICH_TEXT\3one paragraph\r\nanother\r\n\3\r\n",
      "\rEmptyRich\3RICH_TEXT\3\3\r\n",
      "\rOwner\3USER_ID\3"
      "CN=Ann Other/O=Example\r\nsecond line\3\r\n",
      "\rEmptyOwner\3USER_ID\3\3\r\n\r\f\r\n",
      "\rSecond\3TEXT\3record\3\r\n\r\f\r\n\r",
  };
  std::string expected;
  for (const char* line : lines) expected += line;
  EXPECT_TRUE(exported == expected) << FirstDifference(exported, expected);
}

TEST_P(RoundTripTest, BundledExample) {
  std::string example = std::string(REX_SOURCE_DIR) + "/examples/sample.txt";
  ASSERT_TRUE(std::filesystem::exists(example));
  std::string exported = RoundTrip(example);
  EXPECT_FALSE(exported.empty());
}

// The generated file of every type through a local file and through the
// server: the two exports are the same bytes.
class ServerRoundTripTest : public RoundTripTest {};
INSTANTIATE_TEST_SUITE_P(Server, ServerRoundTripTest, ::testing::Values(testing::Backend::kServer),
                         testing::BackendName);

TEST_P(ServerRoundTripTest, ExportIsTheLocalExport) {
  std::string source = dir_.File("generated.txt");
  std::string command = std::string(REX_GEN_INTERCHANGE) + " 3000 " + source;
  ASSERT_EQ(std::system(command.c_str()), 0);
  testing::DatabasePlace local(testing::Backend::kLocal, dir_);
  std::string on_file = Pass(local, source);
  std::string on_server = Pass(source);
  EXPECT_FALSE(on_file.empty());
  EXPECT_TRUE(on_file == on_server) << FirstDifference(on_file, on_server);
}

}  // namespace
}  // namespace rex
