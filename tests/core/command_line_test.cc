// The command-line parser: prefix matching, last occurrence wins, unknown
// arguments ignored, and the separator number rule.
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rex {
namespace {

// Runs argument lists through the parser and compares what ends up in a Settings whose fields
// start out at fixed defaults. Parse() lays the option table over a local Settings, so an option
// that is not given shows up as an untouched default. Two tests go past that helper: one passes
// its own table to see the list of ignored arguments, the other calls SeparatorFromText()
// directly.
struct Settings {
  std::string server;
  std::string database = "LOADREX.KVD";
  std::string text = "LOADREX.TXT";
  std::string log = "LOADREX.LOG";
  std::uint8_t separators[3] = {12, 3, 124};
};

// The table points into the local s, which is returned only after the parser has written through
// those pointers. Text options give a string target; separator options leave it null and give a
// byte instead.
Settings Parse(std::vector<const char*> args) {
  Settings s;
  const CommandLineOption options[] = {
      {"/S=", &s.server},
      {"/D=", &s.database},
      {"/T=", &s.text},
      {"/L=", &s.log},
      {"/rs=", nullptr, &s.separators[0]},
      {"/fs=", nullptr, &s.separators[1]},
      {"/ls=", nullptr, &s.separators[2]},
  };
  // The first argument stands for the program name, which the parser passes over: "dumprex"
  // further down matches no prefix and still is not listed as ignored.
  args.insert(args.begin(), "loadrex");
  ParseCommandLine(static_cast<int>(args.size()), args.data(), options);
  return s;
}

TEST(CommandLineTest, DefaultsStayWithoutArguments) {
  Settings s = Parse({});
  EXPECT_EQ(s.server, "");
  EXPECT_EQ(s.database, "LOADREX.KVD");
  EXPECT_EQ(s.text, "LOADREX.TXT");
  EXPECT_EQ(s.log, "LOADREX.LOG");
  EXPECT_EQ(s.separators[0], 12);
  EXPECT_EQ(s.separators[1], 3);
  EXPECT_EQ(s.separators[2], 124);
}

TEST(CommandLineTest, TextOptions) {
  // The "/S=" inside the last argument belongs to the value of "/T=", so server stays empty.
  Settings s = Parse({"/S=", "/D=a b.kvd", "/T=one", "/L=x.log", "/T=two", "/T=/S=odd"});
  EXPECT_EQ(s.server, "");
  EXPECT_EQ(s.database, "a b.kvd");
  EXPECT_EQ(s.text, "/S=odd");  // the last occurrence wins; the value is taken unchanged
  EXPECT_EQ(s.log, "x.log");
  // A bare prefix replaces the default with an empty text; it does not keep it.
  EXPECT_EQ(Parse({"/D="}).database, "");
}

TEST(CommandLineTest, LongValuesAreKeptWhole) {
  std::string name = "/T=" + std::string(5000, 'n');
  EXPECT_EQ(Parse({name.c_str()}).text, std::string(5000, 'n'));
}

TEST(CommandLineTest, UnmatchedArgumentsChangeNothing) {
  // Letter case, the leading slash and the "=" all count, so "/s=" is not "/S=" and "/D" alone is
  // nothing.
  Settings s = Parse({"/s=srv", "/RS=10", "-D=x", "/d=x", "D=x", "/D", "/Rs=1", "/rs", "", "/"});
  EXPECT_EQ(s.server, "");
  EXPECT_EQ(s.database, "LOADREX.KVD");
  EXPECT_EQ(s.separators[0], 12);
}

// Each argument that matched no prefix, in order; none of those that did.
TEST(CommandLineTest, UnmatchedArgumentsAreListed) {
  std::string database;
  const CommandLineOption options[] = {{"/D=", &database}};
  const char* args[] = {"dumprex", "/d=mine.kvd", "/D=a.kvd", "", "/D", "/D=b.kvd", "x y"};
  std::vector<std::string> ignored = {"kept"};
  // 7 counts the program name too. "kept" is there beforehand to show that the parser appends to
  // the list without clearing it.
  ParseCommandLine(7, args, options, &ignored);
  EXPECT_EQ(ignored, (std::vector<std::string>{"kept", "/d=mine.kvd", "", "/D", "x y"}));
  EXPECT_EQ(database, "b.kvd");
}

// The number is reduced modulo 256 into one byte: 268 - 256 = 12 and -257 + 512 = 255. Eight or
// more nines in a row are one below a multiple of 256, hence 255.
TEST(CommandLineTest, SeparatorNumbers) {
  struct {
    const char* text;
    int value;
  } cases[] = {
      {"268", 12},   {"-1", 255},
      {"abc", 0},    {"  9x", 9},
      {"\t+10", 10}, {"", 0},
      {"256", 0},    {"-256", 0},
      {"-257", 255}, {"3.7", 3},
      {"- 1", 0},    {"+-1", 0},
      {" -0", 0},    {"10 ", 10},
      {"\n5", 0},    {"99999999999999999999999", 255},  // reduced exactly, no overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SeparatorFromText(c.text), c.value);
  }
}

TEST(CommandLineTest, SeparatorOptions) {
  // "/rs=268" overrides "/rs=10" and gives 12; the empty "/ls=" stores 0 and does not leave the
  // default 124.
  Settings s = Parse({"/rs=10", "/fs=-1", "/ls=", "/rs=268"});
  EXPECT_EQ(s.separators[0], 12);
  EXPECT_EQ(s.separators[1], 255);
  EXPECT_EQ(s.separators[2], 0);
}

}  // namespace
}  // namespace rex
