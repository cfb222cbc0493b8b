// CompileFormula: formula handles, the compile error status and the exact
// texts it gives for faulty formulas, and how the outputs are written.
#include <gtest/gtest.h>

#include <string>

#include "client/api.h"
#include "client/testing/fault.h"

namespace {

// What one compile gave. A handle other than 0 belongs to the caller, who must pass it to
// FreeBlock.
struct Compiled {
  STATUS status;
  HANDLE handle;
  std::string error;  // the text of the compile error status ("" when 0)
};

// Compiles the whole string and gathers the results. The outputs start at 0x7777, so one that
// CompileFormula leaves unwritten shows up. The five outputs that share `scratch` must come back
// as 0, whether the formula is good or faulty.
Compiled Compile(const std::string& formula) {
  Compiled c{0, 0, ""};
  std::uint16_t scratch = 0x7777, error = 0x7777;
  // The length is passed in 16 bits, so a formula may have at most 65535 bytes here; 65536 would
  // wrap to 0 and compile as an empty formula.
  c.status = CompileFormula(0, 0, 0, formula.data(), static_cast<std::uint16_t>(formula.size()),
                            &c.handle, &scratch, &error, &scratch, &scratch, &scratch, &scratch);
  EXPECT_EQ(scratch, 0);
  // The text quotes positions and pieces of this formula, so it is fetched at once, before another
  // compile runs.
  if (error != 0) {
    char text[200];
    LoadStatusText(0, error, text, sizeof text);
    c.error = text;
  }
  return c;
}

// Pairs InitClient with TermClient around each test. If InitClient fails, the ASSERT keeps the
// test body from running.
class FormulaCompile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitClient(), 0); }
  void TearDown() override { TermClient(); }
};

// Positions count from 1, and a fault at the end of the formula is placed one past its last
// character: "Total >" has 7 characters, so the missing value is at 8. A wrong argument count is
// reported at the function's '@', and an unknown escape in text at its backslash. A bad pattern is
// reported at the opening quote of its text, as in the @Matches case at character 33. Quoted
// pieces are cut after 20 characters, the opening quote included.
TEST_F(FormulaCompile, FaultyFormulasAndTheirTexts) {
  // The texts are compared whole, so any change of wording in the compiler must be made here too.
  // Backslashes are escaped once for C++ and again for the formula's own text: four in this source
  // are two in the formula and one in the pattern.
  struct Case {
    const char* formula;
    const char* text;
  } cases[] = {
      {"", "Formula error at character 1: the formula is empty"},
      {"  \t", "Formula error at character 4: the formula is empty"},
      {"Subject = @Foo(1)", "Formula error at character 11: unknown function @Foo"},
      {"@contains(Subject)", "Formula error at character 1: @Contains takes 2 arguments, found 1"},
      {"@If(a; b)",
       "Formula error at character 1: @If takes an odd number of arguments, at least 3, found 2"},
      {"Subject = 1 | @Matches(Subject; \"a\\\\n\")",
       "Formula error at character 33: unknown escape '\\n' in a pattern (write \\*, \\? or \\\\)"},
      // A list of patterns written in the formula: each entry is checked.
      {"@Matches(Subject; \"a*\" : (\"b?\" : \"c\\\\\"))",
       "Formula error at character 34: a pattern cannot end in a single backslash (write \\\\)"},
      {"@Date(1; 2)", "Formula error at character 1: @Date takes 1 or 3 arguments, found 2"},
      {"@All(1)", "Formula error at character 1: @All takes no arguments, found 1"},
      {"@IsAvailable(\"Subject\")",
       "Formula error at character 14: @IsAvailable takes an item name, found '\"Subject\"'"},
      {"@IsAvailable",
       "Formula error at character 13: @IsAvailable takes an item name in parentheses, found the "
       "end of the formula"},
      {"@Left(Subject, 3)",
       "Formula error at character 14: unknown character ',' (arguments are separated by ';')"},
      {"@Left(Subject; 3",
       "Formula error at character 17: expected ';' or ')' in the arguments of @Left opened at "
       "character 6, found the end of the formula"},
      {"(Total > 1",
       "Formula error at character 11: expected ')' to close the '(' at character 1, found the end "
       "of the formula"},
      {"Total > )", "Formula error at character 9: expected a value, found ')'"},
      {"Total >", "Formula error at character 8: expected a value, found the end of the formula"},
      {"Total 1",
       "Formula error at character 7: expected an operator or the end of the formula, found '1'"},
      {"Form = \"Memo", "Formula error at character 8: text not closed: no '\"' after '\"Memo'"},
      {"Path = \"C:\\dir\"",
       "Formula error at character 11: unknown escape '\\d' in text (write \\\" or \\\\)"},
      {"Due > [2026-12-22",
       "Formula error at character 7: time not closed: no ']' after '[2026-12-22'"},
      {"Due > [2026-13-01]", "Formula error at character 7: not a valid time: '[2026-13-01]'"},
      {"Due > []", "Formula error at character 7: not a valid time: '[]'"},
      {"Total > 1.2.3", "Formula error at character 9: malformed number '1.2.3'"},
      {"Total > 1e999", "Formula error at character 9: number out of range '1e999'"},
      {"Total # 1", "Formula error at character 7: unknown character '#'"},
      {"Total = \x7F", "Formula error at character 9: unknown character '\\x7F'"},
      {"a = 1 select",
       "Formula error at character 7: expected an operator or the end of the formula, found "
       "'select'"},
      {"SELECT SELECT @All", "Formula error at character 8: SELECT may only begin the formula"},
      {"@ All", "Formula error at character 1: '@' must be followed by a function name"},
      {"Subject = \"abcdefghijklmnopqrstuvwxyz",
       "Formula error at character 11: text not closed: no '\"' after '\"abcdefghijklmnopqrs...'"},
  };
  for (const Case& c : cases) {
    Compiled r = Compile(c.formula);
    EXPECT_EQ(StatusCode(r.status), kStatusFormulaError) << c.formula;
    // Compile starts the handle at 0, so this shows that no handle was given out, not that an old
    // one was cleared; RefusesReservedWordsAndMissingOutputs checks the clearing.
    EXPECT_EQ(r.handle, 0) << c.formula;
    EXPECT_EQ(r.error, c.text) << c.formula;
  }
}

// The longest formula the length can express, made only of '('. The error comes at character 502,
// so the remaining 65033 never add to the nesting.
TEST_F(FormulaCompile, DeepNestingIsAnErrorWithinTheTextLimit) {
  Compiled r = Compile(std::string(65535, '('));
  EXPECT_EQ(StatusCode(r.status), kStatusFormulaError);
  EXPECT_EQ(r.error, "Formula error at character 502: formula nested more than 500 levels deep");
  // Two faults in one formula: an unknown function and a text that is never closed. The first one,
  // at character 1, is reported, and its 300-letter name is shortened so that the message stays
  // small.
  std::string long_name = "@" + std::string(300, 'x');
  r = Compile(long_name + "(\"" + std::string(300, 'y'));
  EXPECT_EQ(r.error, "Formula error at character 1: unknown function @xxxxxxxxxxxxxxxxxxx...");
}

// Item names are not checked when compiling: Unknown and AnyName exist in no document, and none is
// open here. SELECT may be in small letters, and a time may leave out its seconds.
TEST_F(FormulaCompile, GoodFormulasGiveAHandleThatFreeBlockReleases) {
  for (const char* f : {"@All", "select Form = \"Memo\" & Unknown = 1", "@IsAvailable(AnyName)",
                        "Due > [2026-12-22T12:00Z]"}) {
    Compiled r = Compile(f);
    EXPECT_EQ(r.status, 0) << f;
    EXPECT_NE(r.handle, 0) << f;
    EXPECT_EQ(r.error, "") << f;
    FreeBlock(r.handle);
  }
}

// The text is given by pointer and length. Reading past the length would meet @Foo, an unknown
// function, and fail.
TEST_F(FormulaCompile, UsesTheLengthNotTheTerminator) {
  const char text[] = "@All & @Foo";  // only "@All" is compiled
  HANDLE h = 0;
  std::uint16_t s = 0, e = 0;
  EXPECT_EQ(CompileFormula(0, 0, 0, text, 4, &h, &s, &e, &s, &s, &s, &s), 0);
  EXPECT_NE(h, 0);
  FreeBlock(h);
  // There is no NUL after these three bytes. "@Al" is no function, so the right answer is a
  // formula error.
  const char unterminated[3] = {'@', 'A', 'l'};
  EXPECT_EQ(StatusCode(CompileFormula(0, 0, 0, unterminated, 3, &h, &s, &e, &s, &s, &s, &s)),
            kStatusFormulaError);
  // Replacing 4 blanks by 4 letters keeps the size at 65535, the top of the 16-bit range. The
  // trailing blanks must be skipped, and a length treated as signed would go wrong here.
  std::string big(65535, ' ');
  big.replace(0, 4, "@All");
  EXPECT_EQ(CompileFormula(0, 0, 0, big.data(), 65535, &h, &s, &e, &s, &s, &s, &s), 0);
  FreeBlock(h);
}

// The outputs start at 7, so the zeros checked after the first call prove that a refused call
// clears the handle and the error too.
TEST_F(FormulaCompile, RefusesReservedWordsAndMissingOutputs) {
  HANDLE h = 7;
  std::uint16_t s = 7, e = 7;
  EXPECT_EQ(StatusCode(CompileFormula(1, 0, 0, "@All", 4, &h, &s, &e, &s, &s, &s, &s)),
            kStatusInvalidArgument);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(e, 0);
  // The third argument is reserved like the first: anything but 0 in it is refused, even with a
  // good formula.
  EXPECT_EQ(StatusCode(CompileFormula(0, 0, 2, "@All", 4, &h, &s, &e, &s, &s, &s, &s)),
            kStatusInvalidArgument);
  // The handle and the error status are the two outputs a caller must supply; leaving out either
  // one is refused.
  EXPECT_EQ(StatusCode(CompileFormula(0, 0, 0, "@All", 4, nullptr, &s, &e, &s, &s, &s, &s)),
            kStatusInvalidArgument);
  EXPECT_EQ(StatusCode(CompileFormula(0, 0, 0, "@All", 4, &h, &s, nullptr, &s, &s, &s, &s)),
            kStatusInvalidArgument);
  EXPECT_EQ(StatusCode(CompileFormula(0, 0, 0, nullptr, 4, &h, &s, &e, &s, &s, &s, &s)),
            kStatusInvalidArgument);
  // A null text is refused with length 4, but with length 0 it is just an empty formula and gives
  // a formula error. The same call shows that the other five outputs may be null.
  EXPECT_EQ(StatusCode(CompileFormula(0, 0, 0, nullptr, 0, &h, nullptr, &e, nullptr, nullptr,
                                      nullptr, nullptr)),
            kStatusFormulaError);
}

#if defined(REX_CLIENT_FAULTS) && REX_CLIENT_FAULTS
// Built only when the fault hook is compiled in. The failure is returned as it was set and gives
// no handle, and since it fires once, the next compile succeeds.
TEST_F(FormulaCompile, FaultHook) {
  client::testing::FailCall(client::testing::Op::CompileFormula, kStatusNoMemory);
  HANDLE h = 0;
  std::uint16_t s = 0, e = 0;
  EXPECT_EQ(CompileFormula(0, 0, 0, "@All", 4, &h, &s, &e, &s, &s, &s, &s), kStatusNoMemory);
  EXPECT_EQ(h, 0);
  Compiled r = Compile("@All");
  EXPECT_EQ(r.status, 0);
  FreeBlock(r.handle);
}
#endif

}  // namespace
