// Seeded random formulas: texts made of the language's own pieces, from a
// fixed seed; a failure names the seed and the round. Each formula either
//   - is refused with a formula error whose text fits the status buffer and
//     names a character position inside the formula (or just after it),
//     the position the parser gives; or
//   - compiles, and then gives the same match record for every document of
//     a small database as its printed form (the test-only printer,
//     client/formula/dump.h) compiled anew, and as a printed form in which
//     no comparison of an item with a literal can be made in place on the
//     item's stored bytes (two separate ways of comparing).
// The search never fails (the sanitizer build checks every access).
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "client/api.h"
#include "client/formula/dump.h"
#include "client/formula/functions.h"
#include "client/formula/lexer.h"
#include "client/formula/parser.h"
#include "client/formula/time_ops.h"
#include "tests/testing/files.h"

namespace {

namespace formula = client::formula;

const char* const kPieces[] = {
    "@All",
    "@True",
    "@False",
    "@If(",
    "@Contains(",
    "@Begins(",
    "@Ends(",
    "@LowerCase(",
    "@UpperCase(",
    "@Trim(",
    "@Length(",
    "@Elements(",
    "@Text(",
    "@TextToNumber(",
    "@Created",
    "@Modified",
    "@Now",
    "@Today",
    "@Date(",
    "@Year(",
    "@Month(",
    "@Day(",
    "@IsAvailable(",
    "@IsUnavailable(",
    "@Left(",
    "@Right(",
    "@Foo(",
    "SELECT ",
    "Subject",
    "Total",
    "Tags",
    "Sent",
    "Missing",
    "\"text\"",
    "\"a\\\"b\"",
    "\"",
    "12",
    "-3.5e2",
    "1e999",
    "0",
    "[2026-12-22]",
    "[2026-12-22T12:00Z]",
    "[bad]",
    "[",
    "]",
    "(",
    ")",
    ";",
    ":",
    "|",
    "&",
    "=",
    "!=",
    "<>",
    "<",
    ">",
    "<=",
    ">=",
    "+",
    "-",
    "*",
    "/",
    "!",
    " ",
    "\t",
    "\x01",
    "\xFF",
    "@",
    "\\",
};

// A formula that the grammar accepts (unknown functions aside), built at
// random to `depth` levels.
std::string Expression(std::mt19937& rng, int depth) {
  static const char* const kAtoms[] = {
      "Subject",  "Total", "Tags",        "Sent",  "Missing",      "\"Hello\"",           "\"\"",
      "250.5",    "0",     "-1",          "1e999", "[2026-12-22]", "[2026-12-22T12:00Z]", "@Now",
      "@Created", "@All",  "\"a\":\"b\"", "1:2:3"};
  static const char* const kOps[] = {"|",  "&",  "=", "!=", "<>", "<", ">",
                                     "<=", ">=", "+", "-",  "*",  "/", ":"};
  static const char* const kUnary[] = {
      "@LowerCase(",    "@UpperCase(", "@Trim(",  "@Length(", "@Elements(", "@Text(",
      "@TextToNumber(", "@Year(",      "@Month(", "@Day(",    "!",          "-"};
  static const char* const kBinary[] = {"@Contains(", "@Begins(", "@Ends(", "@Left(", "@Right("};
  if (depth == 0) return kAtoms[rng() % std::size(kAtoms)];
  switch (rng() % 6) {
    case 0: return kAtoms[rng() % std::size(kAtoms)];
    case 1:
    case 2:
      return Expression(rng, depth - 1) + " " + kOps[rng() % std::size(kOps)] + " " +
             Expression(rng, depth - 1);
    case 3: {
      std::string u = kUnary[rng() % std::size(kUnary)];
      bool call = u.back() == '(';
      return u + (call ? "" : "(") + Expression(rng, depth - 1) + ")";
    }
    case 4:
      return std::string(kBinary[rng() % std::size(kBinary)]) + Expression(rng, depth - 1) + "; " +
             Expression(rng, depth - 1) + ")";
    default:
      return "@If(" + Expression(rng, depth - 1) + "; " + Expression(rng, depth - 1) + "; " +
             Expression(rng, depth - 1) + ")";
  }
}

constexpr char kSent[] = "2026-12-22T12:00Z";

// The items of test document d (0, 1, 2): an empty or a two-part Subject, a
// Total of d * 250.5 and the time Sent.
struct TestItem {
  const char* name;
  std::uint16_t type;
  std::string value;  // without the type word
};
std::vector<TestItem> DocumentItems(int d) {
  double total = d * 250.5;
  TimeValue t{};
  EXPECT_TRUE(formula::ParseTimeText(kSent, &t));
  return {{"Subject", kTypeText, d == 0 ? std::string() : std::string("Hello\0world", 11)},
          {"Total", kTypeNumber, std::string(reinterpret_cast<const char*>(&total), 8)},
          {"Sent", kTypeTime, std::string(reinterpret_cast<const char*>(t.bytes), 8)}};
}

// The formula text of `n` with every item that is compared, written as
// @If(1; item; item): the same value, but no longer an item beside a
// literal, so the search computes the comparison from values and not on the
// item's stored bytes. The two ways must agree.
std::string WithoutInPlaceComparisons(const formula::Node& n) {
  using formula::NodeKind;
  using formula::Op;
  auto part = [](const formula::Node& a, bool compared) {
    if (compared && a.kind == NodeKind::kItem)
      return "@If(1; " + formula::ToString(a) + "; " + formula::ToString(a) + ")";
    return WithoutInPlaceComparisons(a);
  };
  switch (n.kind) {
    case NodeKind::kBinary: {
      bool compared = n.op == Op::kEq || n.op == Op::kNe || n.op == Op::kLt || n.op == Op::kGt ||
                      n.op == Op::kLe || n.op == Op::kGe;
      std::string out = "(" + part(*n.args[0], compared);
      for (std::size_t i = 1; i < n.args.size(); ++i)
        out += std::string(" ") + formula::OpName(n.op) + " " + part(*n.args[i], compared);
      return out + ")";
    }
    case NodeKind::kUnary: return formula::OpName(n.op) + part(*n.args[0], false);
    case NodeKind::kCall: {
      if (n.args.empty()) return formula::ToString(n);
      std::string out = formula::InfoOf(n.function).name;
      for (std::size_t i = 0; i < n.args.size(); ++i)
        out += (i == 0 ? "(" : "; ") + part(*n.args[i], false);
      return out + ")";
    }
    default: return formula::ToString(n);
  }
}

// Document identifier -> (match byte, cannot-be-computed byte).
using Matches = std::map<std::uint32_t, std::pair<int, int>>;

// A formula whose top is what the search tests for truth without values:
// comparisons (often of an item and a literal, either way round) joined by
// |, & and !.
std::string Condition(std::mt19937& rng, int depth) {
  static const char* const kCompare[] = {"=", "!=", "<>", "<", ">", "<=", ">="};
  static const char* const kItems[] = {"Subject", "Total", "Sent", "Missing"};
  static const char* const kLiterals[] = {
      "\"Hello\"",           "\"\"",       "250.5", "0", "-1", "501", "[2026-12-22]",
      "[2026-12-22T12:00Z]", "\"a\":\"b\""};
  if (depth == 0 || rng() % 3 == 0) {
    std::string item = rng() % 4 == 0 ? Expression(rng, 1) : kItems[rng() % std::size(kItems)];
    std::string literal = kLiterals[rng() % std::size(kLiterals)];
    std::string op = kCompare[rng() % std::size(kCompare)];
    return rng() % 2 == 0 ? item + " " + op + " " + literal : literal + " " + op + " " + item;
  }
  switch (rng() % 3) {
    case 0: return "!(" + Condition(rng, depth - 1) + ")";
    case 1: return "(" + Condition(rng, depth - 1) + ") | (" + Condition(rng, depth - 1) + ")";
    default: return Condition(rng, depth - 1) + " & " + Condition(rng, depth - 1);
  }
}

STATUS Record(void* context, const void* match, std::uint32_t) {
  const auto* m = static_cast<const unsigned char*>(match);
  std::uint32_t id = m[16] | m[17] << 8 | m[18] << 16 | static_cast<std::uint32_t>(m[19]) << 24;
  (*static_cast<Matches*>(context))[id] = {m[50], m[51]};
  return 0;
}

// Compiles `text`; 0 and the formula error's code when it is refused.
HANDLE Compile(const std::string& text, std::uint16_t* error) {
  HANDLE handle = 0;
  std::uint16_t scratch = 0;
  *error = 0;
  STATUS s = CompileFormula(0, 0, 0, text.data(), static_cast<std::uint16_t>(text.size()), &handle,
                            &scratch, error, &scratch, &scratch, &scratch, &scratch);
  if (s != 0) {
    EXPECT_EQ(StatusCode(s), kStatusFormulaError);
    return 0;
  }
  return handle;
}

// Every document visited, with its match record.
Matches Search(HANDLE db, HANDLE handle) {
  Matches matches;
  EXPECT_EQ(KVDSearch(db, handle, 0, 0, 0, 1, 0, 0, &Record, &matches, 0, 0), 0);
  EXPECT_EQ(matches.size(), 3u);
  return matches;
}

TEST(SeededMutation, RandomFormulasSayWhereTheyFailOrEvaluateAlike) {
  constexpr std::uint32_t kSeed = 1222;
  constexpr int kRounds = 3000;
  rex::testing::TempDir dir;
  std::string path = dir.File("f.kvd");
  HANDLE db = 0;
  ASSERT_EQ(OpenDatabase(path.c_str(), &db), 0);
  for (int d = 0; d < 3; ++d) {
    HANDLE doc = 0;
    ASSERT_EQ(CreateDocument(db, &doc), 0);
    for (const TestItem& it : DocumentItems(d))
      ASSERT_EQ(AppendItem(doc, 4, it.name, static_cast<std::uint16_t>(std::strlen(it.name)),
                           it.type, it.value.data(), static_cast<std::uint32_t>(it.value.size())),
                0);
    ASSERT_EQ(UpdateDocument(doc, 0), 0);
    ASSERT_EQ(CloseDocument(doc), 0);
  }

  std::mt19937 rng(kSeed);
  int compiled = 0, refused = 0;
  for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
    // Half well formed (expressions and conditions), half a random run of
    // the language's pieces; all sometimes damaged by one more piece put in
    // at random.
    std::string text;
    if (round % 4 == 0) {
      text = Expression(rng, 1 + static_cast<int>(rng() % 4));
    } else if (round % 4 == 2) {
      text = Condition(rng, static_cast<int>(rng() % 4));
    } else {
      int pieces = 1 + static_cast<int>(rng() % 12);
      for (int i = 0; i < pieces; ++i) text += kPieces[rng() % std::size(kPieces)];
    }
    if (rng() % 4 == 0) text.insert(rng() % (text.size() + 1), kPieces[rng() % std::size(kPieces)]);
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", round " + std::to_string(round) + " of " +
                 std::to_string(kRounds) + ": " + text);
    std::uint16_t error = 0;
    HANDLE handle = Compile(text, &error);
    formula::ParseResult parsed = formula::Parse(text, formula::ParseTimeText);
    if (handle == 0) {
      ++refused;
      char message[200];
      std::uint16_t n = LoadStatusText(0, error, message, sizeof message);
      ASSERT_LT(n, 200);
      std::string said(message, n);
      const std::string kHead = "Formula error at character ";
      ASSERT_EQ(said.rfind(kHead, 0), 0u) << said;
      std::size_t at = std::strtoul(said.c_str() + kHead.size(), nullptr, 10);
      EXPECT_GE(at, 1u) << said;
      EXPECT_LE(at, text.size() + 1) << said;
      ASSERT_FALSE(parsed.root) << "the parser accepts what the compiler refused";
      EXPECT_EQ(at, parsed.error.offset + 1) << said;
      continue;
    }
    ++compiled;
    ASSERT_TRUE(parsed.root) << "the parser refuses what compiled: " << parsed.error.message;
    Matches first = Search(db, handle);
    FreeBlock(handle);

    std::string printed = formula::ToString(*parsed.root);
    SCOPED_TRACE("printed: " + printed);
    ASSERT_LT(printed.size(), 65536u);
    HANDLE again = Compile(printed, &error);
    ASSERT_NE(again, 0u) << "the printed form does not compile";
    EXPECT_EQ(Search(db, again), first);
    FreeBlock(again);

    std::string values = WithoutInPlaceComparisons(*parsed.root);
    SCOPED_TRACE("from values: " + values);
    ASSERT_LT(values.size(), 65536u);
    HANDLE slow = Compile(values, &error);
    ASSERT_NE(slow, 0u) << "the rewritten form does not compile";
    EXPECT_EQ(Search(db, slow), first);
    FreeBlock(slow);
  }
  // Both paths were exercised many times.
  EXPECT_GT(compiled, 500);
  EXPECT_GT(refused, 500);
  EXPECT_EQ(CloseDatabase(db), 0);
}

}  // namespace
