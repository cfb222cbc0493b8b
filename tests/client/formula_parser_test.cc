// Lexer and parser of the formula language: canonical dumps of the tree,
// round trips through ToString(), nesting limits.
#include "client/formula/parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/formula/dump.h"
#include "client/formula/lexer.h"

namespace client::formula {
namespace {

// Accepts any time text but "bad"; the value is irrelevant to the tree.
bool FakeTime(std::string_view text, TimeValue* out) {
  *out = TimeValue{};
  // The parser passes the text without its brackets, so the formula [bad] arrives here as "bad"
  // and becomes a "not a valid time" error. The dumps still show the written time, although each
  // accepted time gets the same empty value.
  return text != "bad";
}

// Folds both outcomes of a parse into one string, so that a table row can expect either a tree or
// an error by plain comparison. A null root is what marks a failed parse.
std::string DumpOf(std::string_view formula) {
  ParseResult r = Parse(formula, FakeTime);
  // Offsets count from 0 and the messages from 1: in "a # b" the '#' has offset 2 and is reported
  // at 3. An error at the end of the formula points one past the last character, so "SELECT" gives
  // 7.
  if (!r.root) return "error at " + std::to_string(r.error.offset + 1) + ": " + r.error.message;
  return Dump(*r.root);
}

// The dump is in prefix form, which makes precedence visible. From loosest to tightest the rows
// fix |, &, comparisons, + and -, * and /, unary minus, and then ':'. Hence "-1:2" negates the
// whole list, while "-a * b" negates only a. Function names come out in one spelling whatever case
// was typed, but item names keep theirs.
TEST(FormulaParser, CanonicalDumps) {
  struct Case {
    const char* formula;
    const char* dump;
  } cases[] = {
      {"@All", "(@All)"},
      {"select @all", "(@All)"},
      {"SeLeCt @ALL()", "(@All)"},
      {"Subject", "Subject"},
      {"\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"12.5", "12.5"},
      {".5", "0.5"},
      {"1e3", "1000"},
      {"[2026-12-22T12:00Z]", "[2026-12-22T12:00Z]"},
      {"a | b & c", "(| a (& b c))"},
      {"a & b | c", "(| (& a b) c)"},
      {"a = 1 & b <> 2", "(& (= a 1) (!= b 2))"},
      {"a != b", "(!= a b)"},
      {"a<b|a>b|a<=b|a>=b", "(| (< a b) (> a b) (<= a b) (>= a b))"},
      {"1 + 2 * 3 - 4 / 5", "(- (+ 1 (* 2 3)) (/ 4 5))"},
      {"1 - 2 - 3", "(- 1 2 3)"},
      // A chain is one node of one operator; another operator, parentheses
      // and comparisons start a node of their own.
      {"1 + 2 - 3 + 4", "(+ (- (+ 1 2) 3) 4)"},
      {"(1 + 2) + 3 * 4 * 5 + 6", "(+ (+ 1 2) (* 3 4 5) 6)"},
      {"a & b & c | d", "(| (& a b c) d)"},
      {"a = b = c", "(= (= a b) c)"},
      {"(1 - 2) * 3", "(* (- 1 2) 3)"},
      {"a + b = c", "(= (+ a b) c)"},
      {"-1:2", "(neg (: 1 2))"},
      {"-a * b", "(* (neg a) b)"},
      {"!a & b", "(& (! a) b)"},
      {"!!a", "(! (! a))"},
      {"1 - -2", "(- 1 (neg 2))"},
      {"\"a\" : \"b\" : \"c\" = x", "(= (: \"a\" \"b\" \"c\") x)"},
      {"@contains(Subject; \"x\")", "(@Contains Subject \"x\")"},
      {"@If(a; 1; b; 2; 3)", "(@If a 1 b 2 3)"},
      {"@IsAvailable( Body )", "(@IsAvailable Body)"},
      {"@Date(2026; 12; 22) < @Created", "(< (@Date 2026 12 22) (@Created))"},
      {"@Date(@Now)", "(@Date (@Now))"},
      {"$Ref.x_1 = \"\"", "(= $Ref.x_1 \"\")"},
      {"\tA\r\n=\nB ", "(= A B)"},
      {"selected", "selected"},
      {"`Installed-Size` >= 5", "(>= `Installed-Size` 5)"},
      {"`2nd name`", "`2nd name`"},
      {"`a\\`b\\\\c\"d`", "`a\\`b\\\\c\"d`"},
      {"`Subject` = `$Ref.x_1`", "(= Subject $Ref.x_1)"},  // plain names need no quotes
      {"`select` | `SELECT`", "(| `select` `SELECT`)"},
      {"`\xC9t\xE9`", "\xC9t\xE9"},
      {"`-`-`-`", "(- `-` `-`)"},
      {"@IsAvailable(`Installed-Size`)", "(@IsAvailable `Installed-Size`)"},
      {"Tags : \"a\" : Count : -Count", "(: Tags \"a\" Count (neg Count))"},
      {"(1 : 2) : (x : \"a\")", "(: (: 1 2) (: x \"a\"))"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the formula is
  // printed because the line number is the same for them all.
  for (const Case& c : cases) EXPECT_EQ(DumpOf(c.formula), c.dump) << c.formula;
}

// The two trees are compared, not the two texts, since ToString() is free to space or quote
// differently from the input. The rows hold what a careless printer would lose: without
// parentheses -(1 - 2) would negate only the 1, and without back quotes `9` would read back as a
// number and `select` as the keyword.
TEST(FormulaParser, ToStringParsesBackToTheSameTree) {
  const char* formulas[] = {
      "a | b & !c",
      "-(1 - 2) * -3 / 4",
      "\"q\\\"\\\\\" + x : y",
      "@If(@Contains(a; \"b\"); 1.25; -1e-7)",
      "[2026-12-22] <= @Today",
      "@IsUnavailable(X) | @All",
      "1 - -2",
      "!(a = b) & - -c",
      "`Installed-Size` + `2nd name` : `a\\`b\\\\` = `select`",
      "@IsUnavailable(`x y`) | `9`",
  };
  for (const char* f : formulas) {
    ParseResult first = Parse(f, FakeTime);
    // Must be an ASSERT: the next step dereferences the root, which is null after a failed parse.
    ASSERT_TRUE(first.root) << f << ": " << first.error.message;
    std::string text = ToString(*first.root);
    ParseResult second = Parse(text, FakeTime);
    ASSERT_TRUE(second.root) << text << ": " << second.error.message;
    EXPECT_EQ(Dump(*second.root), Dump(*first.root)) << f << " -> " << text;
  }
}

// The position is where the offending piece begins: the opening quote of unclosed text, the '@' of
// a call with a wrong argument count, the backslash of an unknown escape. For lists it is the
// first element whose type clashes, even inside parentheses. In (1 : -2) : x : ("a" : "b") the
// item x is passed over, the number type is remembered across it, and the error falls on "a" at
// 17.
TEST(FormulaParser, ErrorsGivePositionAndReason) {
  struct Case {
    const char* formula;
    const char* error;
  } cases[] = {
      {"", "error at 1: the formula is empty"},
      {"   ", "error at 4: the formula is empty"},
      {"SELECT", "error at 7: expected a value, found the end of the formula"},
      {"a SELECT", "error at 3: expected an operator or the end of the formula, found 'SELECT'"},
      {"a = select", "error at 5: SELECT may only begin the formula"},
      {"[bad]", "error at 1: not a valid time: '[bad]'"},
      {"(a",
       "error at 3: expected ')' to close the '(' at character 1, found the end of the formula"},
      {"@Foo(1)", "error at 1: unknown function @Foo"},
      {"@", "error at 1: '@' must be followed by a function name"},
      {"@Left(a)", "error at 1: @Left takes 2 arguments, found 1"},
      {"@Date(1; 2)", "error at 1: @Date takes 1 or 3 arguments, found 2"},
      {"@If(a; b)", "error at 1: @If takes an odd number of arguments, at least 3, found 2"},
      {"@Now(1)", "error at 1: @Now takes no arguments, found 1"},
      {"@Trim", "error at 1: @Trim takes 1 argument, found 0"},
      {"@IsAvailable(\"a\")", "error at 14: @IsAvailable takes an item name, found '\"a\"'"},
      {"@Left(a, 2)", "error at 8: unknown character ',' (arguments are separated by ';')"},
      {"@Left(a; 2 3)",
       "error at 12: expected ';' or ')' in the arguments of @Left opened at "
       "character 6, found '3'"},
      {"1..2", "error at 1: malformed number '1..2'"},
      {"12abc", "error at 1: malformed number '12abc'"},
      {"1e", "error at 1: malformed number '1e'"},
      {"\"abc", "error at 1: text not closed: no '\"' after '\"abc'"},
      {"\"a\\nb\"", "error at 3: unknown escape '\\n' in text (write \\\" or \\\\)"},
      {"[2026", "error at 1: time not closed: no ']' after '[2026'"},
      {"a # b", "error at 3: unknown character '#'"},
      {"a = \x01", "error at 5: unknown character '\\x01'"},
      {"a = )", "error at 5: expected a value, found ')'"},
      // A list of two types known from the formula alone; items, whose
      // type only the document tells, are no such element.
      {"\"a\" : 1",
       "error at 7: the elements of a list have one type: found a number after a text"},
      {"1 : x : \"a\"",
       "error at 9: the elements of a list have one type: found a text after a number"},
      {"Tags = \"red\" : [2026-01-01]",
       "error at 16: the elements of a list have one type: found a time after a text"},
      {"(1 : -2) : x : (\"a\" : \"b\")",
       "error at 17: the elements of a list have one type: found a text after a number"},
      {"@If(1; 2; [2026-01-01] : 3)",
       "error at 26: the elements of a list have one type: found a number after a time"},
      {"1 2", "error at 3: expected an operator or the end of the formula, found '2'"},
      {"``", "error at 1: an item name cannot be empty"},
      {"a = `abc", "error at 5: item name not closed: no '`' after '`abc'"},
      {"`ab\\`", "error at 1: item name not closed: no '`' after '`ab\\`'"},
      {"`a\\nb`", "error at 3: unknown escape '\\n' in an item name (write \\` or \\\\)"},
      {"@IsAvailable(`a b`c)",
       "error at 19: expected ')' after the item name of @IsAvailable, "
       "found 'c'"},
  };
  // A formula that is accepted by mistake fails here too, and the report then shows its tree in
  // place of the message.
  for (const Case& c : cases) EXPECT_EQ(DumpOf(c.formula), c.error) << c.formula;
}

// A message quotes only the start of a long fragment, so its length does not grow with the
// formula.
TEST(FormulaParser, LongFragmentsAreCut) {
  EXPECT_EQ(DumpOf("a = \"" + std::string(100, 'x')),
            "error at 5: text not closed: no '\"' after '\"xxxxxxxxxxxxxxxxxxx...'");
  EXPECT_EQ(DumpOf("@" + std::string(40, 'Q')),
            "error at 1: unknown function @QQQQQQQQQQQQQQQQQQQ...");
  // Each control byte is shown as four characters, and the cut falls between such escapes, never
  // inside one: ten bytes are shown whole, then the dots.
  EXPECT_EQ(DumpOf("\"" + std::string(30, '\x01')),
            "error at 1: text not closed: no '\"' after '\"\\x01\\x01\\x01\\x01\\x01\\x01\\x01"
            "\\x01\\x01\\x01...'");
}

// 500 levels pass and 501 do not, whatever makes the level: parentheses,
// unary operators, calls, operands of two operators; a chain of one
// operator is one level, however long. Far deeper text is refused as
// quickly, without a stack overflow.
TEST(FormulaParser, NestingIsLimitedNotAStackOverflow) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  auto parens = [&](int n) { return repeat("(", n) + "1" + repeat(")", n); };
  auto nots = [&](int n) { return repeat("!", n) + "a"; };
  auto calls = [&](int n) { return repeat("@Trim(", n) + "a" + repeat(")", n); };
  // Each "1+(" costs two levels, one for the operand of + and one for the parenthesis, so n / 2
  // repeats make n levels. This holds for even n only; an odd n would be rounded down.
  auto right_sums = [&](int n) { return repeat("1+(", n / 2) + "1" + repeat(")", n / 2); };
  // Being an operand of the list is a level already, so n - 1 parentheses reach n.
  auto in_chain = [&](int n) { return "0 : " + repeat("(", n - 1) + "1" + repeat(")", n - 1); };
  struct {
    const char* what;
    std::function<std::string(int)> make;
  } const kinds[] = {{"parentheses", parens},
                     {"not", nots},
                     {"calls", calls},
                     {"+ and parentheses", right_sums},
                     {"parentheses in a list", in_chain}};
  const std::string kTooDeep = "formula nested more than 500 levels deep";
  for (const auto& k : kinds) {
    // Searching for "error" is enough to tell the outcomes apart, because no formula built here
    // has that word in its dump.
    EXPECT_EQ(DumpOf(k.make(kMaxNesting)).find("error"), std::string::npos) << k.what;
    // Two over the limit, not one, because right_sums moves in steps of two: 501 would build the
    // same formula as 500.
    EXPECT_NE(DumpOf(k.make(kMaxNesting + 2)).find(kTooDeep), std::string::npos) << k.what;
  }
  // The one-over case, on the kind that can hit it exactly. The 501 opening parentheses fill
  // characters 1 to 501, and the error points at the character after them.
  EXPECT_EQ(DumpOf(parens(kMaxNesting + 1)), "error at 502: " + kTooDeep);

  // 30001 operands of one operator make a single wide node, so the limit must count depth and not
  // length.
  std::string sum = "1" + repeat("+1", 30000);
  std::string list = "0" + repeat(":1", 30000);
  std::string ors = "a" + repeat("|a", 30000);
  for (const std::string& flat : {sum, list, ors})
    EXPECT_EQ(DumpOf(flat).find("error"), std::string::npos) << flat.substr(0, 10);
  // Changing the operator starts a new node around everything before it, so each "+1-1" adds two
  // levels without any parenthesis: 250 repeats give exactly 500, and 251 give 502.
  EXPECT_EQ(DumpOf("1" + repeat("+1-1", 250)).find("error"), std::string::npos);
  EXPECT_NE(DumpOf("1" + repeat("+1-1", 251)).find(kTooDeep), std::string::npos);

  std::string deep = std::string(60000, '(') + "1" + std::string(60000, ')');
  // The same position as with 501 parentheses: parsing stops at the limit, however much text
  // follows.
  EXPECT_EQ(DumpOf(deep), "error at 502: " + kTooDeep);
  EXPECT_NE(DumpOf(std::string(60000, '!') + "a").find(kTooDeep), std::string::npos);
  EXPECT_NE(DumpOf(std::string(60000, '-') + "a").find(kTooDeep), std::string::npos);
  // The calls are left unclosed on purpose of the check: the depth error has to come before the
  // end of the text is reached, or the message would be about a missing ')'.
  EXPECT_NE(DumpOf(repeat("@Trim(", 10000) + "a").find(kTooDeep), std::string::npos);
}

// Two-character operators must win over their first character, so "<>" is one token while "! ="
// with a space is two. Both spellings of "not equal" give the same kind. The second kEnd checks
// that Next() may be called again after the end and keeps answering kEnd.
TEST(FormulaLexer, OperatorsAndLexemes) {
  Lexer lexer("<> != <= >= < > ! = | & : ; ( ) + - * / @x y \"t\" [d] 3");
  TokenKind expected[] = {
      TokenKind::kNe,     TokenKind::kNe,     TokenKind::kLe,       TokenKind::kGe,
      TokenKind::kLt,     TokenKind::kGt,     TokenKind::kNot,      TokenKind::kEq,
      TokenKind::kOr,     TokenKind::kAnd,    TokenKind::kColon,    TokenKind::kSemicolon,
      TokenKind::kLParen, TokenKind::kRParen, TokenKind::kPlus,     TokenKind::kMinus,
      TokenKind::kStar,   TokenKind::kSlash,  TokenKind::kFunction, TokenKind::kName,
      TokenKind::kText,   TokenKind::kTime,   TokenKind::kNumber,   TokenKind::kEnd,
      TokenKind::kEnd,
  };
  for (TokenKind k : expected) {
    Token t = lexer.Next();
    // Names are compared instead of enum values so that a failure is readable; the std::string on
    // one side makes it a comparison of contents.
    EXPECT_EQ(TokenKindName(t.kind), std::string(TokenKindName(k))) << t.offset;
  }
}

TEST(FormulaLexer, NamesIgnoreAsciiCaseOnly) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Subject", "sUBJECT"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("Sub", "Subject"));
  // These bytes differ by 0x20, exactly as 'A' and 'a' do, but lie outside ASCII and so must stay
  // distinct.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC9", "\xE9"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));  // 0x5B vs 0x7B differ by the case bit
}

}  // namespace
}  // namespace client::formula
