// Robustness: random formulas. Texts made of the language's own pieces in
// random order are compiled; each must compile or give a formula error
// whose text names a character position and fits the status buffer. Those
// that compile are searched over a small database: evaluating never fails
// the search (the sanitizer build checks every access).
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "client/api.h"
#include "tests/testing/files.h"

namespace {

const char* const kPieces[] = {
    "@All", "@True", "@False", "@If(", "@Contains(", "@Begins(", "@Ends(", "@LowerCase(",
    "@UpperCase(", "@Trim(", "@Length(", "@Elements(", "@Text(", "@TextToNumber(", "@Created",
    "@Modified", "@Now", "@Today", "@Date(", "@Year(", "@Month(", "@Day(", "@IsAvailable(",
    "@IsUnavailable(", "@Left(", "@Right(", "@Foo(", "SELECT ", "Subject", "Total", "Tags",
    "Sent", "Missing", "\"text\"", "\"a\\\"b\"", "\"", "12", "-3.5e2", "1e999", "0", "[2026-12-22]",
    "[2026-12-22T12:00Z]", "[bad]", "[", "]", "(", ")", ";", ":", "|", "&", "=", "!=", "<>", "<",
    ">", "<=", ">=", "+", "-", "*", "/", "!", " ", "\t", "\x01", "\xFF", "@", "\\",
};

// A formula that the grammar accepts (unknown functions aside), built at
// random to `depth` levels.
std::string Expression(std::mt19937& rng, int depth) {
  static const char* const kAtoms[] = {"Subject", "Total", "Tags", "Sent", "Missing", "\"Hello\"",
                                       "\"\"", "250.5", "0", "-1", "1e999", "[2026-12-22]",
                                       "[2026-12-22T12:00Z]", "@Now", "@Created", "@All",
                                       "\"a\":\"b\"", "1:2:3"};
  static const char* const kOps[] = {"|", "&", "=", "!=", "<>", "<", ">", "<=", ">=",
                                     "+", "-", "*", "/", ":"};
  static const char* const kUnary[] = {"@LowerCase(", "@UpperCase(", "@Trim(", "@Length(",
                                       "@Elements(", "@Text(", "@TextToNumber(", "@Year(",
                                       "@Month(", "@Day(", "!", "-"};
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
      return std::string(kBinary[rng() % std::size(kBinary)]) + Expression(rng, depth - 1) +
             "; " + Expression(rng, depth - 1) + ")";
    default:
      return "@If(" + Expression(rng, depth - 1) + "; " + Expression(rng, depth - 1) + "; " +
             Expression(rng, depth - 1) + ")";
  }
}

STATUS CountVisits(void* context, const void*, std::uint32_t) {
  ++*static_cast<int*>(context);
  return 0;
}

void Store(HANDLE doc, const char* name, std::uint16_t type, const void* value,
           std::uint32_t size) {
  ASSERT_EQ(AppendItem(doc, 4, name, static_cast<std::uint16_t>(std::strlen(name)), type, value,
                       size),
            0);
}

TEST(FormulaMutation, RandomFormulasCompileOrSayWhereTheyFail) {
  rex::testing::TempDir dir;
  std::string path = dir.File("f.kvd");
  HANDLE db = 0;
  ASSERT_EQ(OpenDatabase(path.c_str(), &db), 0);
  for (int d = 0; d < 3; ++d) {
    HANDLE doc = 0;
    ASSERT_EQ(CreateDocument(db, &doc), 0);
    Store(doc, "Subject", kTypeText, "Hello\0world", d == 0 ? 0 : 11);
    double total = d * 250.5;
    Store(doc, "Total", kTypeNumber, &total, 8);
    const char* when = "2026-12-22T12:00Z";
    TimeValue t{};
    ASSERT_EQ(TextToTime(0, 0, 0, 0, &when, 17, &t), 0);
    Store(doc, "Sent", kTypeTime, t.bytes, 8);
    ASSERT_EQ(UpdateDocument(doc, 0), 0);
    ASSERT_EQ(CloseDocument(doc), 0);
  }

  std::mt19937 rng(1222);
  int compiled = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    // Half well formed, half a random run of the language's pieces; both
    // sometimes damaged by one more piece put in at random.
    std::string formula;
    if (round % 2 == 0) {
      formula = Expression(rng, 1 + static_cast<int>(rng() % 4));
    } else {
      int pieces = 1 + static_cast<int>(rng() % 12);
      for (int i = 0; i < pieces; ++i) formula += kPieces[rng() % std::size(kPieces)];
    }
    if (rng() % 4 == 0) formula.insert(rng() % (formula.size() + 1), kPieces[rng() % std::size(kPieces)]);
    SCOPED_TRACE(formula);
    HANDLE handle = 0;
    std::uint16_t scratch = 0, error = 0;
    STATUS s = CompileFormula(0, 0, 0, formula.data(), static_cast<std::uint16_t>(formula.size()),
                              &handle, &scratch, &error, &scratch, &scratch, &scratch, &scratch);
    if (s != 0) {
      ++refused;
      ASSERT_EQ(StatusCode(s), kStatusFormulaError);
      char text[200];
      std::uint16_t n = LoadStatusText(0, error, text, sizeof text);
      ASSERT_LT(n, 200);
      EXPECT_EQ(std::string(text).rfind("Formula error at character ", 0), 0u) << text;
      continue;
    }
    ++compiled;
    int visits = 0;
    EXPECT_EQ(KVDSearch(db, handle, 0, 0, 0, 1, 0, 0, &CountVisits, &visits, 0, 0), 0);
    EXPECT_EQ(visits, 3);
    FreeBlock(handle);
  }
  // Both paths were exercised many times.
  EXPECT_GT(compiled, 500);
  EXPECT_GT(refused, 500);
  EXPECT_EQ(CloseDatabase(db), 0);
}

}  // namespace
