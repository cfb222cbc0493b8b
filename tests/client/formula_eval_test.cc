// Evaluation of formulas against one in-memory document: every operator,
// every @function, list rules, missing items, mixed types, times, letter
// case, damaged item values.
#include "client/formula/eval.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client/formula/dump.h"
#include "client/formula/lexer.h"
#include "client/formula/parser.h"
#include "client/formula/time_ops.h"

namespace client::formula {
namespace {

std::string Bytes(const void* p, std::size_t n) {
  return std::string(static_cast<const char*>(p), n);
}

std::string U16(unsigned v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string F64(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return s;
}

TimeValue TimeOf(const char* text) {
  TimeValue t{};
  EXPECT_TRUE(ParseTimeText(text, &t)) << text;
  return t;
}

struct StoredItem {
  std::string name;
  std::uint16_t type;
  std::string value;  // without the type word
};

StoredItem Text(std::string name, std::string v) {
  return {std::move(name), kTypeText, std::move(v)};
}
StoredItem Number(std::string name, double d) { return {std::move(name), kTypeNumber, F64(d)}; }
StoredItem NumberList(std::string name, std::vector<double> ds) {
  std::string v = U16(static_cast<unsigned>(ds.size())) + U16(0);
  for (double d : ds) v += F64(d);
  return {std::move(name), kTypeNumberList, v};
}
StoredItem Time(std::string name, const char* text) {
  TimeValue t = TimeOf(text);
  return {std::move(name), kTypeTime, Bytes(t.bytes, 8)};
}
StoredItem TimeList(std::string name, std::vector<const char*> texts) {
  std::string v = U16(static_cast<unsigned>(texts.size())) + U16(0);
  for (const char* s : texts) {
    TimeValue t = TimeOf(s);
    v += Bytes(t.bytes, 8);
  }
  return {std::move(name), kTypeTimeList, v};
}
StoredItem TextList(std::string name, std::vector<std::string> entries) {
  std::string v = U16(static_cast<unsigned>(entries.size()));
  for (const std::string& e : entries) v += U16(static_cast<unsigned>(e.size())) + e;
  return {std::move(name), kTypeTextList, v};
}
// The head the importer writes: a 0x82, a 0x81 and a 0x83 record, then the
// 0x85 text record.
std::string RichHead(std::size_t text_length) {
  std::string head(84, '\0');
  head.replace(0, 4, "\x82\xFF\x46\x00", 4);
  head.replace(70, 4, "\x81\x02\x83\x04", 4);
  head.replace(76, 2, "\x85\xFF", 2);
  head.replace(78, 2, U16(static_cast<unsigned>(text_length + 8)));
  head.replace(80, 4, "\x01\x00\x00\x0A", 4);
  return head;
}
StoredItem RichText(std::string name, std::string text) {
  return {std::move(name), kTypeRichText, RichHead(text.size()) + text};
}
StoredItem UserId(std::string name, std::string text) {
  return {std::move(name), kTypeUserId, text + std::string(8, '\0')};
}

class FakeDocument : public DocumentView {
 public:
  FakeDocument(std::vector<StoredItem> items, const char* created, const char* modified)
      : items_(std::move(items)), created_(TimeOf(created)), modified_(TimeOf(modified)) {}

  bool FindItem(std::string_view name, ItemRef* item) override {
    lookups.emplace_back(name);
    for (const StoredItem& s : items_) {
      if (!EqualsIgnoringAsciiCase(s.name, name)) continue;
      item->type = s.type;
      item->data = reinterpret_cast<const std::uint8_t*>(s.value.data());
      item->size = s.value.size();
      return true;
    }
    return false;
  }
  TimeValue Created() override { return created_; }
  TimeValue Modified() override { return modified_; }

  std::vector<std::string> lookups;

 private:
  std::vector<StoredItem> items_;
  TimeValue created_, modified_;
};

// A value as text for comparisons: elements joined by " : ", texts quoted,
// times as TimeText gives them in brackets, "error" for an error value.
std::string Show(const Value& v) {
  std::vector<std::string> parts;
  switch (v.type()) {
    case ValueType::kError: return "error";
    case ValueType::kText:
      for (const std::string& s : v.texts()) parts.push_back("\"" + s + "\"");
      break;
    case ValueType::kNumber:
      for (double d : v.numbers()) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        parts.emplace_back(buf, r.ptr);
      }
      break;
    case ValueType::kTime:
      for (const TimeValue& t : v.times()) parts.push_back("[" + TimeText(t) + "]");
      break;
  }
  if (parts.empty()) return "(empty)";
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += " : " + parts[i];
  return out;
}

bool ConvertTime(std::string_view text, TimeValue* out) { return ParseTimeText(text, out); }

class FormulaEval : public ::testing::Test {
 protected:
  FormulaEval()
      : doc_({Text("Subject", "Hello World"),
              Text("Empty", ""),
              Text("Body", std::string("a\0b", 3)),
              Number("Count", 3),
              Number("Zero", 0),
              Number("Neg", -2.5),
              NumberList("Scores", {1, 5, 9}),
              NumberList("NoScores", {}),
              TextList("Tags", {"red", "Green", "blue"}),
              TextList("NoTags", {}),
              TextList("Pad", {"  x ", " ", "y"}),
              Time("Due", "2026-12-22"),
              Time("Stamp", "2026-12-22T12:00:00Z"),
              TimeList("Dates", {"2026-01-05", "2026-12-22"}),
              RichText("Notes", std::string("line1\0line2", 11)),
              UserId("Owner", "Ann Smith"),
              Text("subject", "the second Subject item is never seen"),
              {"BadList", kTypeTextList, U16(2) + U16(1) + "a"},
              {"BadNumber", kTypeNumber, "1234567"},
              {"BadTime", kTypeTime, std::string(8, '\xFF')},
              {"NoTime", kTypeTime, std::string(8, '\0')}},
             "2026-03-04T05:06:07Z", "2026-06-30T23:59:58Z") {
    context_.now = TimeOf("2026-07-15T10:20:30Z");
  }

  std::string Eval(const std::string& formula) {
    ParseResult r = Parse(formula, ConvertTime);
    if (!r.root) return "parse error: " + r.error.message;
    return Show(Evaluate(*r.root, doc_, context_));
  }

  FakeDocument doc_;
  EvalContext context_;
};

struct Case {
  const char* formula;
  const char* value;
};

#define CHECK_CASES(cases) \
  for (const Case& c : cases) EXPECT_EQ(Eval(c.formula), c.value) << c.formula

TEST_F(FormulaEval, LiteralsAndItems) {
  const Case cases[] = {
      {"\"a\\\"b\"", "\"a\"b\""},
      {"12.5", "12.5"},
      {"1:2:3", "1 : 2 : 3"},
      {"\"x\" : \"y\"", "\"x\" : \"y\""},
      {"Subject", "\"Hello World\""},
      {"SUBJECT", "\"Hello World\""},  // names ignore case; the first item wins
      {"Missing", "\"\""},             // an item the document lacks is the empty text
      {"Body", "\"a\nb\""},            // NUL stored for a line break
      {"Count", "3"},
      {"Scores", "1 : 5 : 9"},
      {"NoScores", "(empty)"},
      {"Tags", "\"red\" : \"Green\" : \"blue\""},
      {"NoTags", "(empty)"},
      {"Notes", "\"line1\nline2\""},  // rich text as its plain text
      {"Owner", "\"Ann Smith\""},     // user id as its text
      {"Dates = [2026-01-05]", "1"},
      {"Scores : 10", "1 : 5 : 9 : 10"},
      {"Tags : Subject", "\"red\" : \"Green\" : \"blue\" : \"Hello World\""},
      {"Count : Subject", "error"},  // a list holds one type
  };
  CHECK_CASES(cases);
}

TEST_F(FormulaEval, LogicalOperators) {
  const Case cases[] = {
      {"1 | 0", "1"},      {"0 | 0", "0"},
      {"0 | 2", "1"},      {"1 & 1", "1"},
      {"1 & 0", "0"},      {"0 & 1", "0"},
      {"!0", "1"},         {"!3", "0"},
      {"!Subject", "1"},                         // text is never true
      {"!Missing", "1"},   {"Scores & 1", "1"},  // a list holding a nonzero number is true
      {"(0:0) | 0", "0"},  {"NoScores | 0", "0"},
      {"1 | 1/0", "1"},  // stops once the result is known
      {"0 & 1/0", "0"},    {"0 | 1/0", "error"},
      {"!(1/0)", "error"}, {"1 | 0 & 0", "1"},  // & binds tighter than |
  };
  CHECK_CASES(cases);
}

TEST_F(FormulaEval, Comparisons) {
  const Case cases[] = {
      {"Count = 3", "1"},
      {"Count != 3", "0"},
      {"Count <> 4", "1"},
      {"Count < 4", "1"},
      {"Count > 4", "0"},
      {"Count <= 3", "1"},
      {"Count >= 3.5", "0"},
      {"Subject = \"Hello World\"", "1"},
      {"Subject = \"hello world\"", "0"},  // text compares byte-wise
      {"\"B\" < \"a\"", "1"},
      {"\"a\" < \"ab\"", "1"},
      {"\"\xff\" > \"a\"", "1"},  // bytes, unsigned
      {"\"\" = Missing", "1"},
      {"Count = \"3\"", "0"},
      {"Count != \"3\"", "0"},  // different types: always false
      {"Subject < 1", "0"},
      {"Due = \"2026-12-22\"", "0"},
      {"Scores = 5", "1"},
      {"Scores = 4", "0"},
      {"Scores > 8", "1"},
      {"Scores < 1", "0"},
      {"Scores != 1", "1"},
      {"(1:1) != 1", "0"},
      {"Tags = \"blue\" : \"pink\"", "1"},
      {"Tags = \"pink\" : \"grey\"", "0"},
      {"NoScores = NoScores", "0"},
      {"NoScores != 1", "0"},  // no pair at all
      {"Count + 1 = 4", "1"},
      {"1/0 = 1", "error"},
  };
  CHECK_CASES(cases);
}

TEST_F(FormulaEval, Arithmetic) {
  const Case cases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"7 - 2 - 1", "4"},
      {"7 / 2", "3.5"},
      {"-Count", "-3"},
      {"- -Count", "3"},
      {"Neg * 2", "-5"},
      {"1 / 0", "error"},
      {"1 / Zero", "error"},
      {"1e308 * 10", "error"},  // not a finite number
      {"Subject + \"!\"", "\"Hello World!\""},
      {"\"a\" : \"b\" + \"1\"", "\"a1\" : \"b1\""},
      {"Subject - \"x\"", "error"},
      {"Subject * 2", "error"},
      {"-Subject", "error"},
      {"Count + \"1\"", "error"},
      {"Missing + 1", "error"},  // "" is text
      {"Scores + 1", "2 : 6 : 10"},
      {"Scores * Scores", "1 : 25 : 81"},
      {"Scores + (10 : 20)", "11 : 25 : 29"},  // the shorter list repeats its last
      {"Scores / (1 : 0)", "error"},
      {"NoScores + 1", "(empty)"},
      {"Due * 2", "error"},
      {"Due / Due", "error"},
  };
  CHECK_CASES(cases);
}

TEST_F(FormulaEval, TextFunctions) {
  const Case cases[] = {
      {"@Contains(Subject; \"lo W\")", "1"},
      {"@Contains(Subject; \"low\")", "0"},
      {"@Contains(Subject; \"x\" : \"World\")", "1"},
      {"@Contains(Tags; \"ee\")", "1"},
      {"@Contains(Subject; \"\")", "1"},
      {"@Contains(Count; \"3\")", "error"},
      {"@Contains(NoTags; \"a\")", "0"},
      {"@Matches(Subject; \"Hello*\")", "1"},
      {"@Matches(Subject; \"hello*\")", "0"},  // letter case counts, as with =
      {"@Matches(Subject; \"Hello\")", "0"},   // the whole text
      {"@Matches(Subject; \"H?llo W*d\")", "1"},
      {"@Matches(Tags; \"Gr*\")", "1"},  // any element of the list
      {"@Matches(Tags; \"gr*\")", "0"},
      {"@Matches(Tags; \"x*\" : \"*ue\")", "1"},  // with any pattern
      {"@Matches(Tags; \"r?\" : \"b\")", "0"},
      {"@Matches(Missing; \"*\")", "1"},  // the empty text
      {"@Matches(Missing; \"?*\")", "0"},
      {"@Matches(\"a*b\"; \"a\\\\*b\")", "1"},  // \\* in the formula: the pattern \*
      {"@Matches(\"axb\"; \"a\\\\*b\")", "0"},
      {"@Matches(Subject; Tags : \"a\\\\\")", "error"},  // a pattern ending in a backslash
      {"@Matches(Count; \"3\")", "error"},
      {"@Matches(Subject; 1)", "error"},
      {"@Begins(Subject; \"Hell\")", "1"},
      {"@Begins(Subject; \"hell\")", "0"},
      {"@Begins(\"a\"; \"ab\")", "0"},
      {"@Ends(Subject; \"World\")", "1"},
      {"@Ends(\"d\"; \"World\")", "0"},
      {"@Ends(Tags; \"ue\")", "1"},
      {"@Begins(Subject; 1)", "error"},
      {"@LowerCase(Subject)", "\"hello world\""},
      {"@UpperCase(Tags)", "\"RED\" : \"GREEN\" : \"BLUE\""},
      {"@UpperCase(\"\xe9z\")", "\"\xe9Z\""},  // only ASCII letters change
      {"@LowerCase(Count)", "error"},
      {"@Trim(\"  a b \\\" \")", "\"a b \"\""},
      {"@Trim(Pad)", "\"x\" : \"y\""},
      {"@Trim(\"   \")", "\"\""},
      {"@Trim(Count)", "error"},
      {"@Length(Subject)", "11"},
      {"@Length(Tags)", "3 : 5 : 4"},
      {"@Length(Missing)", "0"},
      {"@Length(Count)", "error"},
      {"@Left(Subject; 4)", "\"Hell\""},
      {"@Left(Subject; 99)", "\"Hello World\""},
      {"@Left(Subject; 2.9)", "\"He\""},
      {"@Left(Subject; -1)", "error"},
      {"@Left(Subject; \" \")", "\"Hello\""},
      {"@Left(Subject; \"#\")", "\"\""},
      {"@Right(Subject; 3)", "\"rld\""},
      {"@Right(Subject; \"o\")", "\" World\""},
      {"@Right(Tags; 2)", "\"ed\" : \"en\" : \"ue\""},
      {"@Left(Subject; 1 : 2)", "error"},
  };
  CHECK_CASES(cases);
}

TEST_F(FormulaEval, TestsCountsAndConversions) {
  const Case cases[] = {
      {"@All", "1"},
      {"@True", "1"},
      {"@False", "0"},
      {"@IsAvailable(Subject)", "1"},
      {"@IsAvailable(sUbJeCt)", "1"},
      {"@IsAvailable(Missing)", "0"},
      {"@IsAvailable(Empty)", "1"},
      {"@IsUnavailable(Missing)", "1"},
      {"@IsUnavailable(Count)", "0"},
      {"@IsText(Subject)", "1"},
      {"@IsText(Missing)", "1"},
      {"@IsNumber(Scores)", "1"},
      {"@IsNumber(Subject)", "0"},
      {"@IsTime(Due)", "1"},
      {"@IsTime(1/0)", "error"},
      {"@Elements(Tags)", "3"},
      {"@Elements(Subject)", "1"},
      {"@Elements(Missing)", "0"},
      {"@Elements(NoScores)", "0"},
      {"@Elements(Scores : 1)", "4"},
      {"@Text(Count)", "\"3\""},
      {"@Text(Neg)", "\"-2.5\""},
      {"@Text(Scores)", "\"1\" : \"5\" : \"9\""},
      {"@Text(0.1 + 0.2)", "\"0.30000000000000004\""},
      {"@Text(-0)", "\"0\""},
      {"@Text(Subject)", "\"Hello World\""},
      {"@TextToNumber(\" 42 \")", "42"},
      {"@TextToNumber(\"-1.5e2\")", "-150"},
      {"@TextToNumber(\"+7\")", "7"},
      {"@TextToNumber(\"4x\")", "error"},
      {"@TextToNumber(\"\")", "error"},
      {"@TextToNumber(\"inf\")", "error"},
      // The grammar of NUMBER fields: a D exponent, a bare point on either
      // side, white space 9 to 13 around; what a field would store with a
      // warning (no number, more than a number) is no number here.
      {"@TextToNumber(\"1.5D2\")", "150"},
      {"@TextToNumber(\"2.5d-1\")", "0.25"},
      {"@TextToNumber(\".5\" : \"5.\")", "0.5 : 5"},
      {"@TextToNumber(\" \t12\x0b\x0c \")", "12"},
      {"@TextToNumber(\"-0\")", "0"},
      {"@TextToNumber(\"1e999\" : \"-1e999\" : \"1e-999\")", "inf : -inf : 0"},
      {"@TextToNumber(\"1E\")", "error"},
      {"@TextToNumber(\"0x10\")", "error"},
      {"@TextToNumber(\"+-1\")", "error"},
      {"@TextToNumber(\"1,234\")", "error"},
      {"@TextToNumber(\".\")", "error"},
      {"@TextToNumber(\" \")", "error"},
      {"@TextToNumber(\"1\" : \"2\")", "1 : 2"},
      {"@TextToNumber(Count)", "3"},
      {"@TextToNumber(@Text(Count)) = Count", "1"},
      {"@If(Count = 3; \"three\"; \"other\")", "\"three\""},
      {"@If(Count = 4; \"four\"; \"other\")", "\"other\""},
      {"@If(0; 1; Count > 2; 2; 3)", "2"},
      {"@If(0; 1; 0; 2; 3)", "3"},
      {"@If(1; 1; 1/0)", "1"},  // only the branch taken is evaluated
      {"@If(1/0; 1; 2)", "error"},
      {"@If(Subject; 1; 2)", "2"},
  };
  CHECK_CASES(cases);
}

TEST_F(FormulaEval, Times) {
  const Case cases[] = {
      {"Stamp = [2026-12-22T13:00:00+01:00]", "1"},  // the same instant in another zone
      {"Stamp < [2026-12-22T12:00:01Z]", "1"},
      {"Stamp > [2026-12-22T11:59:59Z]", "1"},
      {"@Created < @Modified", "1"},
      {"@Created = [2026-03-04T05:06:07Z]", "1"},
      {"@Modified >= [2026-06-30T23:59:58Z]", "1"},
      {"Dates < [2026-02-01]", "1"},
      {"Dates > [2027-01-01]", "0"},
      {"@Year(Due)", "2026"},
      {"@Month(Due)", "12"},
      {"@Day(Due)", "22"},
      {"@Year(Dates)", "2026 : 2026"},
      {"@Month(Dates)", "1 : 12"},
      {"@Weekday(Due)", "2"},  // a Tuesday; 1 is Monday
      {"@Hour(Stamp)", "12"},
      {"@Minute([2026-12-22T12:34:56Z])", "34"},
      {"@Second([2026-12-22T12:34:56Z])", "56"},
      {"@Hour(Due)", "error"},  // a date has no time of day
      {"@Year(Count)", "error"},
      {"@Year(Subject)", "error"},
      {"@Date(2026; 12; 22) = Due", "1"},
      {"@Date(2026; 2; 30)", "error"},
      {"@Date(2026; 12.5; 1)", "error"},
      {"@Date(\"2026\"; 1; 1)", "error"},
      {"@Date(Stamp) = Due", "1"},
      {"@Year(@Now)", "2026"},
      {"@Hour(@Now)", "10"},
      {"@Today = [2026-07-15]", "1"},
      {"@Now > @Today", "1"},
      {"@TextToTime(\"2026-12-22\") = Due", "1"},
      {"@TextToTime(\"not a date\")", "error"},
      {"@TextToTime(Due) = Due", "1"},
      {"@TextToTime(@Text(Stamp)) = Stamp", "1"},
      {"@TextToTime(@Text(Due)) = Due", "1"},
      {"@Text(Due)", "\"2026-12-22\""},
      {"@Text(Stamp)", "\"2026-12-22T12:00:00Z\""},
      {"@Text([2026-12-22T13:00+01:00])", "\"2026-12-22T13:00:00+01:00\""},
      {"Stamp", "[2026-12-22T12:00:00Z]"},
      // Time arithmetic in seconds.
      {"Stamp + 3600", "[2026-12-22T13:00:00Z]"},
      {"90 + Stamp", "[2026-12-22T12:01:30Z]"},
      {"Stamp - 0.25", "[2026-12-22T11:59:59.75Z]"},
      {"[2026-12-22T13:00+01:00] + 60", "[2026-12-22T13:01:00+01:00]"},  // keeps its zone
      {"Due + 86400", "[2026-12-23T00:00:00]"},  // a date gains a time of day
      {"Due + 86400 = [2026-12-23]", "1"},
      {"Dates + 86400 * 31", "[2026-02-05T00:00:00] : [2027-01-22T00:00:00]"},
      {"Stamp - [2026-12-22T11:00Z]", "3600"},
      {"Due - Stamp", "-43200"},
      {"Dates - Due", "-30326400 : 0"},
      {"@Now - 7 * 86400 < @Created", "0"},
      {"@Now - 200 * 86400 < @Created", "1"},
      {"[9999-12-31] + 86400", "error"},
      {"[0001-01-01] - 1", "error"},
      {"Due + 1e300", "error"},
      {"1 - Due", "error"},
      {"Stamp + \"1\"", "error"},
  };
  CHECK_CASES(cases);
}

// Comparisons of an item with a literal are decided on the stored bytes;
// they must agree with the general path, which @If(1; item; 0) forces.
TEST_F(FormulaEval, DirectItemComparisonsAgreeWithTheGeneralPath) {
  const char* items[] = {"Subject", "Empty",     "Body",    "Count",  "Neg",
                         "Scores",  "NoScores",  "Tags",    "NoTags", "Due",
                         "Stamp",   "Dates",     "Notes",   "Owner",  "Missing",
                         "BadList", "BadNumber", "BadTime", "NoTime"};
  const char* literals[] = {"\"Hello World\"",
                            "\"\"",
                            "\"a\nb\"",
                            "\"red\"",
                            "\"zzz\"",
                            "\"\xC9\"",
                            "3",
                            "0",
                            "5",
                            "-2.5",
                            "[2026-12-22]",
                            "[2026-12-22T13:00+01:00]",
                            "[2026-01-05]"};
  const char* ops[] = {"=", "!=", "<", ">", "<=", ">="};
  for (const char* item : items)
    for (const char* lit : literals)
      for (const char* op : ops) {
        std::string general = std::string("@If(1; ") + item + "; 0)";
        EXPECT_EQ(Eval(std::string(item) + op + lit), Eval(general + op + lit))
            << item << op << lit;
        EXPECT_EQ(Eval(std::string(lit) + op + item), Eval(std::string(lit) + op + general))
            << lit << op << item;
      }
  EXPECT_EQ(Eval("NoTime = [2026-01-01]"), "0");  // a stored "no time" is an empty list
  EXPECT_EQ(Eval("@Elements(NoTime)"), "0");
  EXPECT_EQ(Eval("BadTime = [2026-01-01]"), "error");
}

TEST_F(FormulaEval, ReadsOnlyTheItemsItNamesWhenReached) {
  EXPECT_EQ(Eval("Count = 3 | Subject = \"x\" | Tags = \"red\""), "1");
  EXPECT_EQ(doc_.lookups, std::vector<std::string>{"Count"});
  doc_.lookups.clear();
  EXPECT_EQ(Eval("@If(@IsAvailable(Missing); Tags; Scores) = 5"), "1");
  EXPECT_EQ(doc_.lookups, (std::vector<std::string>{"Missing", "Scores"}));
}

// Names that are no plain names (a '-' or a blank in them, a digit first,
// the word SELECT, backquotes) are reached in backquotes, on every path that
// reads an item; case is ignored as for plain names.
TEST(FormulaEvalNames, QuotedNamesReachEveryItem) {
  FakeDocument doc({Number("Installed-Size", 120), Text("2nd name", "Bo"), Text("a`b\\c", "odd"),
                    Text("SELECT", "kw"), Text("Subject", "s")},
                   "2026-03-04T05:06:07Z", "2026-06-30T23:59:58Z");
  EvalContext context;
  auto eval = [&](const char* formula) {
    ParseResult r = Parse(formula, ConvertTime);
    return r.root ? Show(Evaluate(*r.root, doc, context)) : "parse error: " + r.error.message;
  };
  const Case cases[] = {
      {"`Installed-Size`", "120"},
      {"`installed-SIZE` > 100", "1"},  // compared on the stored bytes
      {"100 < @If(1; `Installed-Size`; 0)", "1"},
      {"Installed-Size", "error"},  // unquoted: "" - "", no number
      {"`2nd name` = \"Bo\"", "1"},
      {"`2nd name` + `Subject`", "\"Bos\""},
      {"`a\\`b\\\\c`", "\"odd\""},
      {"`select`", "\"kw\""},
      {"`Subject`", "\"s\""},
      {"`Missing one`", "\"\""},
      {"@IsAvailable(`2nd name`) & @IsUnavailable(`2nd  name`)", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.formula), c.value) << c.formula;
}

TEST_F(FormulaEval, DeepestFormulasEvaluate) {
  // Chains of one operator, of any length, evaluate from the left and stop
  // where | and & are decided.
  std::string sum = "1", list = "0", ors = "0", ands = "1", quotients = "1e300";
  for (int i = 0; i < 20000; ++i) {
    sum += "+1";
    list += ":" + std::to_string(i % 2);
    ors += "|0";
    ands += "&1";
    quotients += "/10";
  }
  EXPECT_EQ(Eval(sum), "20001");
  EXPECT_EQ(Eval("@Elements(" + list + ")"), "20001");
  EXPECT_EQ(Eval("@Text(" + list + ")").substr(0, 15), "\"0\" : \"0\" : \"1\"");
  EXPECT_EQ(Eval(ors), "0");
  EXPECT_EQ(Eval(ors + "|Count"), "1");
  EXPECT_EQ(Eval(ands + "&(1/0)"), "error");
  EXPECT_EQ(Eval(ands + "&0&(1/0)"), "0");
  EXPECT_EQ(Eval("100 - 10 - 1"), "89");
  EXPECT_EQ(Eval(quotients), "0");  // ((1e300 / 10) / 10) ..., not 1e300 / (10 / ...)
  std::string nots(kMaxNesting, '!');
  EXPECT_EQ(Eval(nots + "Count"), "1");  // 500 times not true
  std::string ifs;
  for (int i = 0; i < kMaxNesting / 2 - 1; ++i) ifs += "@If(Count = 3; ";
  ifs += "Subject";
  for (int i = 0; i < kMaxNesting / 2 - 1; ++i) ifs += "; 0)";
  EXPECT_EQ(Eval(ifs), "\"Hello World\"");
}

TEST(FormulaItemValues, DamagedValuesAreErrorsNotCrashes) {
  // Each value is too short for what its own lengths say.
  std::vector<StoredItem> items = {
      {"N", kTypeNumber, "1234567"},
      {"NL", kTypeNumberList, U16(2) + U16(0) + F64(1)},
      {"NL0", kTypeNumberList, "\x01"},
      {"T", kTypeTime, "1234"},
      {"TL", kTypeTimeList, U16(1) + U16(0) + "1234"},
      {"TX", kTypeTextList, U16(2) + U16(1) + "a" + U16(5) + "bc"},
      {"TX0", kTypeTextList, U16(3) + U16(1) + "a"},
      {"TX1", kTypeTextList, "\x01"},
      {"R", kTypeRichText, RichHead(0).substr(0, 83)},
      {"R2", kTypeRichText, RichHead(12) + "abc"},
      {"R3", kTypeRichText,
       RichHead(0).substr(0, 78) + U16(7) + std::string("\x01\x00\x00\x0A", 4)},
      {"R4", kTypeRichText, std::string(10, '\0')},
      {"U", kTypeUserId, "1234567"},
      {"X", 0x7777, "whatever"},
  };
  FakeDocument doc(items, "2026-01-01", "2026-01-01");
  EvalContext context;
  for (const StoredItem& s : items) {
    ParseResult r = Parse(s.name, ConvertTime);
    ASSERT_TRUE(r.root);
    EXPECT_EQ(Show(Evaluate(*r.root, doc, context)), "error") << s.name;
    ParseResult avail = Parse("@IsAvailable(" + s.name + ")", ConvertTime);
    EXPECT_EQ(Show(Evaluate(*avail.root, doc, context)), "1") << s.name;
  }
}

}  // namespace
}  // namespace client::formula

namespace client::formula {
namespace {

// `n` copies of `leaf` joined by `:`.
std::string Joined(const std::string& leaf, int n) {
  std::string s = leaf;
  for (int i = 1; i < n; ++i) s += ":" + leaf;
  return s;
}

// What the budget counts, at its edges: an item's elements each time it is
// read, the elements that `:` copies (not those it keeps), text bytes made,
// pairs compared; one budget spans one evaluation, and once spent the value
// is an error.
TEST(EvalBudget, CountsAndLimits) {
  FakeDocument doc({TextList("T", std::vector<std::string>(6001)),
                    Text("S", std::string(60000, 's')), Text("Small", "x")},
                   "2026-03-04T05:06:07Z", "2026-06-30T23:59:58Z");
  EvalContext context;
  struct {
    std::string formula;
    const char* value;
    EvalBudget::Limit spent;
  } cases[] = {
      // 83 reads and 82 copies of 6,001 elements: 990,165.
      {"@Elements(" + Joined("T", 83) + ")", "498083", EvalBudget::Limit::kNone},
      {"@Elements(" + Joined("T", 84) + ")", "error", EvalBudget::Limit::kElements},
      // 560 reads and 558 copies of 60,000 bytes: 67,080,000; one read and
      // copy more pass 64 MiB.
      {"@Elements(" + Joined("S", 400) + ") + @Elements(" + Joined("S", 160) + ")", "560",
       EvalBudget::Limit::kNone},
      {"@Elements(" + Joined("S", 400) + ") + @Elements(" + Joined("S", 161) + ")", "error",
       EvalBudget::Limit::kTextBytes},
      // Made before it is charged: 6001 texts of 60,000 bytes are never made.
      {"@Length(T + S) > 0", "error", EvalBudget::Limit::kTextBytes},
      // Counted whole before the first pair is looked at: 72 million pairs
      // pass, 144 million do not.
      {"(T:T) = T", "1", EvalBudget::Limit::kNone},
      {"(T:T) = (T:T)", "error", EvalBudget::Limit::kPairs},
      {"@Contains(" + Joined("S", 40) + "; " + Joined("S", 40) + ")", "error",
       EvalBudget::Limit::kPairs},
      {"@Contains(S; \"sss\") & Small = \"x\"", "1", EvalBudget::Limit::kNone},
      // @Left and @Right searching for a part are charged as @Contains: 40
      // texts of 60,000 bytes searched for 30,001 bytes would read 36
      // billion bytes; a cut after a count of bytes searches nothing.
      {"@Left(" + Joined("S", 40) + "; @Left(S; 30000) + \"x\") = \"\"", "error",
       EvalBudget::Limit::kPairs},
      {"@Right(" + Joined("S", 40) + "; @Left(S; 30000) + \"x\") = \"\"", "error",
       EvalBudget::Limit::kPairs},
      {"@Left(S; \"sx\") = \"\" & @Right(S; \"s\") = @Left(S; 59999) & "
       "@Right(" +
           Joined("S", 40) + "; 2) = \"ss\"",
       "1", EvalBudget::Limit::kNone},
      // A pattern of 60,000 bytes is 938 words of states, stepped over each
      // of the 60,001 positions of the text: 56 million; over two texts
      // with two patterns, four times that.
      {"@Matches(S; S)", "1", EvalBudget::Limit::kNone},
      {"@Matches(S : S; S : S)", "error", EvalBudget::Limit::kPairs},
  };
  for (const auto& c : cases) {
    ParseResult r = Parse(c.formula, ConvertTime);
    ASSERT_TRUE(r.root) << r.error.message;
    EvalBudget budget;
    EXPECT_EQ(Show(Evaluate(*r.root, doc, context, &budget)), c.value) << c.formula.substr(0, 60);
    EXPECT_EQ(budget.spent_on(), c.spent) << c.formula.substr(0, 60);
    // Without a budget of its own the evaluation is bounded all the same.
    EXPECT_EQ(Show(Evaluate(*r.root, doc, context)), c.value) << c.formula.substr(0, 60);
  }
  // Once spent, every charge fails, whatever its limit, until Reset.
  ParseResult small = Parse("@Contains(Small; \"x\")", ConvertTime);
  EvalBudget spent;
  EXPECT_FALSE(spent.Pairs(kMaxEvalPairs + 1));
  EXPECT_FALSE(spent.Elements(1));
  EXPECT_EQ(spent.spent_on(), EvalBudget::Limit::kPairs);
  EXPECT_EQ(formula::Test(*small.root, doc, context, &spent), Truth::kError);
  spent.Reset();
  EXPECT_EQ(formula::Test(*small.root, doc, context, &spent), Truth::kTrue);
}

}  // namespace
}  // namespace client::formula
