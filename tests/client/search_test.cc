// KVDSearch over a small real database: which documents formulas select,
// the match record, the fixed words, a callback that stops the search, an
// empty database, and documents the formula cannot be computed for.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "client/api.h"
#include "client/testing/fault.h"
#include "tests/testing/files.h"

namespace {

// Runs formulas through KVDSearch over a small database file and checks which documents are
// selected and what the callback is handed. The first helpers turn plain values into item bytes;
// the fixture stores those as documents, compiles formulas and runs searches. Collect copies every
// match record it receives into a Collector, so the checks happen after the search has returned.
// Tests near the end pass other callbacks, which open documents, delete rows or free the formula
// while the search is still running.
std::string F64(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);  // little-endian machine
  return s;
}

// TextToTime takes the address of the text pointer, so a local copy is passed. If the text does
// not parse, the expectation fails and the test goes on with whatever `t` holds, zero bytes to
// begin with.
std::string TimeBytes(const char* text) {
  TimeValue t{};
  const char* p = text;
  EXPECT_EQ(TextToTime(0, 0, 0, 0, &p, static_cast<std::uint16_t>(std::strlen(text)), &t), 0)
      << text;
  return std::string(reinterpret_cast<const char*>(t.bytes), 8);
}

// `value` holds the bare value bytes; the type is not repeated in front of them, because
// AppendItem takes it as an argument of its own.
struct Item {
  std::string name;
  std::uint16_t type;
  std::string value;
};

Item Text(std::string n, std::string v) { return {std::move(n), kTypeText, std::move(v)}; }
Item Number(std::string n, double d) { return {std::move(n), kTypeNumber, F64(d)}; }
Item Time(std::string n, const char* t) { return {std::move(n), kTypeTime, TimeBytes(t)}; }
// The value is a 16-bit little-endian count, two zero bytes, then 8 bytes for each number. Only
// the low count byte is filled in, so this holds for up to 255 numbers. {100, 1100} gives 02 00 00
// 00 and 16 more bytes, 20 in all.
Item NumberList(std::string n, std::vector<double> ds) {
  std::string v{static_cast<char>(ds.size()), 0, 0, 0};
  for (double d : ds) v += F64(d);
  return {std::move(n), kTypeNumberList, v};
}
// Built with the library's own text-list operations.
Item TextList(std::string n, std::vector<std::string> entries) {
  HANDLE block = 0;
  void* value = nullptr;
  std::uint16_t length = 0;
  EXPECT_EQ(CreateTextList(0, 0, 0, &block, &value, &length), 0);
  // Each call appends at index `i` and updates `length`, which therefore covers the whole list
  // once the loop ends. With no entries the result is the empty list as CreateTextList made it.
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(AddTextListEntry(block, 0, &length, static_cast<std::uint16_t>(i), entries[i].data(),
                               static_cast<std::uint16_t>(entries[i].size())),
              0);
  // The bytes are read through the pointer obtained at creation, after all entries are in, and
  // must be copied before FreeBlock releases the block.
  std::string bytes(static_cast<const char*>(value), length);
  FreeBlock(block);
  return {std::move(n), kTypeTextList, bytes};
}

// Keeps a full copy of the record, so that tests can inspect any byte of it once the search is
// over.
struct Visit {
  std::uint32_t id;
  int match;
  std::vector<std::uint8_t> record;
};

struct Collector {
  std::vector<Visit> visits;
  int stop_at = 0;  // return 0x4321 on this visit (1-based); 0: never
};

// The visit is stored before `stop_at` is compared, so the visit that stops the search is counted
// too: with `stop_at` 2 the second call stores its record and then returns 0x4321. The size is at
// least 1 by then, so a `stop_at` of 0 never matches.
STATUS Collect(void* context, const void* record, std::uint32_t) {
  auto* c = static_cast<Collector*>(context);
  const auto* r = static_cast<const std::uint8_t*>(record);
  std::uint32_t id;
  std::memcpy(&id, r + kMatchRecordIdOffset, 4);
  c->visits.push_back(
      {id, r[kMatchRecordMatchOffset], std::vector<std::uint8_t>(r, r + kMatchRecordSize)});
  return static_cast<int>(c->visits.size()) == c->stop_at ? 0x4321 : 0;
}

class Search : public ::testing::Test {
 protected:
  // The client is initialised before the database is opened, and TearDown undoes the two in
  // reverse order.
  void SetUp() override {
    ASSERT_EQ(InitClient(), 0);
    ASSERT_EQ(OpenDatabase(dir_.File("search.kvd").c_str(), &db_), 0);
  }
  void TearDown() override {
    CloseDatabase(db_);
    TermClient();
  }

  // Stores one document with its items in the order given; an empty vector stores a document
  // without items. The tests refer to documents by the order of these calls. The function returns
  // void because the ASSERT macros need that.
  void Add(const std::vector<Item>& items) {
    HANDLE doc = 0;
    ASSERT_EQ(CreateDocument(db_, &doc), 0);
    for (const Item& i : items)
      ASSERT_EQ(AppendItem(doc, 4, i.name.data(), static_cast<std::uint16_t>(i.name.size()), i.type,
                           i.value.data(), static_cast<std::uint32_t>(i.value.size())),
                0);
    ASSERT_EQ(UpdateDocument(doc, 0), 0);
    ASSERT_EQ(CloseDocument(doc), 0);
  }

  // Compiles a formula; 0 when it does not compile.
  HANDLE Compile(const std::string& formula) {
    HANDLE h = 0;
    // `scratch` receives several outputs that the tests do not look at. EXPECT is used below
    // rather than ASSERT because this function returns a value. The caller releases the returned
    // handle with FreeBlock.
    std::uint16_t scratch, error;
    STATUS s = CompileFormula(0, 0, 0, formula.data(), static_cast<std::uint16_t>(formula.size()),
                              &h, &scratch, &error, &scratch, &scratch, &scratch, &scratch);
    EXPECT_EQ(s, 0) << formula;
    return s == 0 ? h : 0;
  }

  // With `w4` at 1 every visited document is reported, selected or not; with 0 only the selected
  // ones are. The two zeros after it set no limit on the documents visited.
  STATUS Run(HANDLE formula, Collector* c, std::uint16_t w4 = 1) {
    return KVDSearch(db_, formula, 0, 0, 0, w4, 0, 0, Collect, c, 0, 0);
  }

  // The 1-based positions, in identifier order, of the documents selected.
  std::string Selected(const std::string& formula) {
    // Failures come back as words, so a table of expected strings can never mistake them for
    // "none", which means that the search ran and selected nothing.
    HANDLE h = Compile(formula);
    if (h == 0) return "does not compile";
    Collector c;
    STATUS s = Run(h, &c);
    // Freed before the status is examined, so that both outcomes release the formula.
    FreeBlock(h);
    if (s != 0) return "search failed";
    std::string out;
    // The index stands for the document's position only because Run asks for unselected documents
    // as well. If just the selected ones were reported, a formula selecting document 3 alone would
    // yield "1".
    for (std::size_t i = 0; i < c.visits.size(); ++i)
      if (c.visits[i].match == 1) out += (out.empty() ? "" : " ") + std::to_string(i + 1);
    return out.empty() ? "none" : out;
  }

  // Four documents whose differences the expectations rely on. The third spells its item name
  // "form" and its value "memo" in lower case and holds Total as a text; the fourth has no items
  // at all. Changing or reordering them changes the expected positions throughout.
  void AddSample() {
    Add({Text("Form", "Memo"), Text("Subject", "Quarterly report"), Number("Total", 250),
         TextList("Tags", {"red", "blue"}), Time("Due", "2026-03-31")});
    Add({Text("Form", "Invoice"), Text("Subject", "Invoice 17"), Number("Total", 1200),
         NumberList("Lines", {100, 1100}), Time("Due", "2026-12-22T12:00Z")});
    Add({Text("form", "memo"), Text("Subject", "quarterly REPORT"), Text("Total", "250"),
         TextList("Tags", {"green"})});
    Add({});
  }

  rex::testing::TempDir dir_;
  HANDLE db_ = 0;
};

TEST_F(Search, FormulasAgainstASmallDatabase) {
  AddSample();
  // Some rows sit on an edge. "Invoice 17" has exactly 10 characters, so @Length(Subject) > 10
  // leaves document 2 out. Its first 8 characters are "Invoice" and a blank, which @Trim removes.
  // Lines holds 100 and 1100: 1100 satisfies > 1000 and 100 satisfies < 200, so both halves are
  // true though no single element meets both. 13:00+01:00 is the same instant as 12:00Z.
  struct Case {
    const char* formula;
    const char* selected;
  } cases[] = {
      {"@All", "1 2 3 4"},
      {"SELECT @All", "1 2 3 4"},
      {"@False", "none"},
      {"Form = \"Memo\"", "1"},  // values compare byte-wise
      {"FORM = \"memo\"", "3"},  // names ignore case
      {"@LowerCase(Form) = \"memo\"", "1 3"},
      {"Form = \"Memo\" | Form = \"Invoice\"", "1 2"},
      {"Form != \"Memo\"", "2 3 4"},        // 4 has no Form: "" differs
      {"Total > 200 & Total < 1000", "1"},  // 3 holds the text "250": false
      {"@TextToNumber(@Text(Total)) = 250", "1 3"},
      {"Total * 2 = 500 | Total / 2 = 600", "1 2"},
      {"Total + 50 >= 300", "1 2"},
      {"-Total < 0", "1 2"},
      {"Lines = 1100", "2"},                // any element
      {"Lines > 1000 & Lines < 200", "2"},  // each any-pair separately
      {"Tags = \"blue\"", "1"},
      {"Tags = \"green\" : \"blue\"", "1 3"},
      {"@Elements(Tags) = 2", "1"},
      {"@IsAvailable(Tags)", "1 3"},
      {"@IsUnavailable(Form)", "4"},
      {"Missing = \"\"", "1 2 3 4"},
      {"Form = \"\"", "4"},
      {"@Contains(Subject; \"port\")", "1"},
      {"@Begins(@UpperCase(Subject); \"QUARTERLY\")", "1 3"},
      {"@Ends(Subject; \"17\")", "2"},
      {"@Length(Subject) > 10", "1 3"},
      {"@Trim(@Left(Subject; 8)) = \"Invoice\"", "2"},
      {"Due < [2026-06-01]", "1"},
      {"Due = [2026-12-22T13:00+01:00]", "2"},  // one instant, two zones
      {"@Year(Due) = 2026 & @Month(Due) = 12", "2"},
      {"@Date(Due) = @Date(2026; 12; 22)", "2"},
      {"@Created <= @Modified & @Created <= @Now", "1 2 3 4"},
      {"@Year(@Created) >= 2026", "1 2 3 4"},
      {"@If(@IsNumber(Total); Total; @TextToNumber(Total)) = 250", "1 3"},
      {"Form = \"Invoice\" | Total / 0 = 1", "2"},  // 1/0 counts as not selected
      {"Total = \"250\"", "3"},                     // mixed types: false, no error
      {"1", "1 2 3 4"},
      {"0 : 1", "1 2 3 4"},
      {"\"text\"", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(Selected(c.formula), c.selected) << c.formula;
}

std::int64_t UnixMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(Search, MatchRecordLayout) {
  // Taken before the documents are created, as `after` is taken once the search is done, so that
  // both record times must lie between the two. All four values are Unix milliseconds.
  std::int64_t before = UnixMillisNow();
  AddSample();
  HANDLE h = Compile("Total = 1200");
  Collector c;
  ASSERT_EQ(Run(h, &c), 0);
  std::int64_t after = UnixMillisNow();
  ASSERT_EQ(c.visits.size(), 4u);
  std::uint32_t previous_id = 0;
  for (std::size_t i = 0; i < c.visits.size(); ++i) {
    const std::vector<std::uint8_t>& r = c.visits[i].record;
    SCOPED_TRACE(i);
    EXPECT_GT(c.visits[i].id, previous_id);  // identifier order
    previous_id = c.visits[i].id;
    // The record starts with its own size as a 16-bit little-endian number.
    EXPECT_EQ(r[0] | (r[1] << 8), kMatchRecordSize);
    // The fields are copied out with memcpy because a byte vector's elements may not be read
    // through pointers to wider types.
    std::uint32_t visit, selected, body;
    std::int64_t created, modified;
    std::memcpy(&visit, &r[4], 4);
    std::memcpy(&selected, &r[8], 4);
    std::memcpy(&body, &r[20], 4);
    std::memcpy(&created, &r[24], 8);
    std::memcpy(&modified, &r[32], 8);
    EXPECT_EQ(visit, i + 1);
    // This is a running count of the documents selected so far, the current one included. Only the
    // second has Total 1200, so the four records carry 0, 1, 1, 1.
    EXPECT_EQ(selected, i >= 1 ? 1u : 0u);
    EXPECT_EQ(r[50], i == 1 ? 1 : 0);
    // No document counts as failed here: comparing the text "250" or a missing Total with a number
    // is merely false.
    EXPECT_EQ(r[51], 0);
    EXPECT_EQ(body == 0, i == 3);  // the empty document has no item bytes
    EXPECT_LE(before, created);
    EXPECT_LE(created, modified);
    EXPECT_LE(modified, after);
    // These bytes must be zero. From offset 52 on only three are sampled.
    for (int b : {2, 3, 12, 13, 14, 15, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 52, 60, 63})
      EXPECT_EQ(r[b], 0) << b;
  }
  FreeBlock(h);
}

TEST_F(Search, ValueThatCannotBeComputedIsNotSelectedAndMarked) {
  AddSample();
  HANDLE h = Compile("Total / (Total - 250) > 0");
  Collector c;
  // A document whose value cannot be computed does not end the search: the status stays 0 and all
  // four are visited. For document 2 the value is 1200 / 950, about 1.26, which is above 0.
  ASSERT_EQ(Run(h, &c), 0);
  ASSERT_EQ(c.visits.size(), 4u);
  // 1: 250 / 0; 2: computed and true; 3, 4: text arithmetic.
  int expected_match[] = {0, 1, 0, 0};
  int expected_failed[] = {1, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c.visits[i].match, expected_match[i]) << i;
    EXPECT_EQ(c.visits[i].record[51], expected_failed[i]) << i;
  }
  FreeBlock(h);
}

// `leaf` joined with itself by `:` in a balanced tree of `depth` levels.
std::string BalancedJoin(const std::string& leaf, int depth) {
  // Each level doubles the leaves, so `depth` levels give 2^depth of them while the parentheses
  // nest only `depth` deep. A one-letter leaf at depth 10 makes 1,024 copies in 4,093 characters.
  if (depth == 0) return leaf;
  std::string half = BalancedJoin(leaf, depth - 1);
  return "(" + half + ":" + half + ")";
}

// `n` copies of `leaf` joined by `:` from left to right.
std::string Chain(const std::string& leaf, int n) {
  // The outer parentheses keep the list together as one operand beside an operator such as !=, and
  // can also serve as the parentheses of a function call. For `n` of 1 or less the result is the
  // leaf alone in parentheses.
  std::string s = leaf;
  for (int i = 1; i < n; ++i) s += ":" + leaf;
  return "(" + s + ")";
}

// Formulas whose work grows without bound on one large document end the
// search there with a status that says so; sensible formulas on the same
// document stay well within the limits.
TEST_F(Search, FormulaTooCostlyForADocumentEndsTheSearch) {
  // The costly document stands between two small ones. The first shows that the formula itself
  // runs, the second exceeds the limit, and the third must stay unvisited. T in the second holds
  // 6,001 empty texts, so the length of its entries adds nothing to the cost.
  Add({Text("S", "x"), TextList("T", {"a"})});
  Add({Text("S", std::string(60000, 's')), TextList("T", std::vector<std::string>(6001))});
  Add({Text("S", "y")});
  const std::string pairs =
      "The formula is too costly for document 2: it needs more than 100000000 pairs of "
      "elements compared";
  const std::string elements =
      "The formula is too costly for document 2: it needs more than 1000000 list elements";
  const std::string bytes =
      "The formula is too costly for document 2: it needs more than 67108864 bytes of text";
  // The limit on pairs also covers long texts. 100 by 100 copies of S are only 10,000 pairs of
  // elements, yet the search must stop, so comparing 60,000-byte texts has to weigh more than one
  // pair each. In the @Left and @Right rows the text sought ends in an x, which S does not
  // contain, so it is found nowhere.
  struct {
    std::string formula;
    std::string text;  // empty: the search runs to its end
  } cases[] = {
      {Chain("T", 24) + " != " + Chain("T", 24), pairs},  // 2.1e10 pairs
      {BalancedJoin("T", 10) + " = \"\"", elements},      // 4 KB: 6.1 million elements
      {BalancedJoin("T", 12) + " = \"\"", elements},      // 16 KB
      {"@Length(T + S) > 0", bytes},                      // 6001 texts of 60000 bytes
      {"@Contains(" + Chain("S", 100) + "; " + Chain("S", 100) + ")", pairs},
      {"@Left(" + Chain("S", 40) + "; @Left(S; 30000) + \"x\") = \"\"", pairs},
      {"@Right(" + Chain("S", 40) + "; @Right(S; 30000) + \"x\") = \"\"", pairs},
      // Sensible uses of the same document.
      {"T = \"\" & @Elements(T) = 6001 & T != \"a\"", ""},
      {"@Elements(T : T : T : T) = 24004 & @Trim(@LowerCase(T)) = \"\"", ""},
      {"T = T & @Contains(S; \"ss\") & @Length(S + \"!\") = 60001", ""},
  };
  for (const auto& c : cases) {
    HANDLE h = Compile(c.formula);
    // Formulas here reach 16 KB, so messages show only the first 80 characters.
    ASSERT_NE(h, 0) << c.formula.substr(0, 80);
    Collector collector;
    STATUS s = Run(h, &collector);
    FreeBlock(h);
    if (c.text.empty()) {
      EXPECT_EQ(s, 0) << c.formula;
      EXPECT_EQ(collector.visits.size(), 3u) << c.formula;
      continue;
    }
    // The wording is compared as well as the failure, since it names both the document and the
    // limit that was exceeded. The buffer starts zeroed, so it reads as an empty text if nothing
    // is written.
    char text[200] = {};
    LoadStatusText(0, s, text, sizeof text);
    EXPECT_EQ(text, c.text) << c.formula.substr(0, 80);
    ASSERT_EQ(collector.visits.size(), 1u) << c.formula.substr(0, 80);  // not the third
  }
}

// The budget is each document's own: five documents that each use half of
// it are all selected.
TEST_F(Search, EvaluationBudgetIsPerDocument) {
  for (int i = 0; i < 5; ++i) Add({TextList("T", std::vector<std::string>(6001))});
  // The parentheses from Chain become those of the @Elements call. The 40 uses of T and the 39
  // joins count 6,001 elements each, 79 * 6,001 = 474,079, a little under half of the 1,000,000
  // allowed. Five documents sharing one budget would need 2,370,395 and fail.
  HANDLE h = Compile("@Elements" + Chain("T", 40) + " = 240040");  // 474,079 elements
  Collector c;
  EXPECT_EQ(Run(h, &c), 0);
  ASSERT_EQ(c.visits.size(), 5u);
  for (const Visit& v : c.visits) EXPECT_EQ(v.match, 1);
  FreeBlock(h);
}

TEST_F(Search, CallbackThatStopsTheSearch) {
  AddSample();
  HANDLE h = Compile("@All");
  Collector c;
  c.stop_at = 2;
  EXPECT_EQ(Run(h, &c), 0x4321);  // the callback's own status comes back
  EXPECT_EQ(c.visits.size(), 2u);
  FreeBlock(h);
}

TEST_F(Search, EmptyDatabase) {
  HANDLE h = Compile("@All");
  Collector c;
  EXPECT_EQ(Run(h, &c), 0);
  EXPECT_TRUE(c.visits.empty());
  FreeBlock(h);
}

// Run reports unselected documents too, so four visits with match 0 tell "visited and rejected"
// apart from "not visited".
TEST_F(Search, FormulaSelectingNothingStillVisitsEveryDocument) {
  AddSample();
  HANDLE h = Compile("Form = \"Letter\"");
  Collector c;
  EXPECT_EQ(Run(h, &c), 0);
  ASSERT_EQ(c.visits.size(), 4u);
  for (const Visit& v : c.visits) EXPECT_EQ(v.match, 0);
  FreeBlock(h);
}

TEST_F(Search, WordFourZeroReportsOnlySelectedDocuments) {
  AddSample();
  HANDLE h = Compile("Total > 200");
  Collector c;
  EXPECT_EQ(Run(h, &c, 0), 0);
  // Documents 1 and 2 hold 250 and 1200. The third has the text "250", which is not greater than a
  // number, and the fourth has no Total.
  ASSERT_EQ(c.visits.size(), 2u);
  for (const Visit& v : c.visits) EXPECT_EQ(v.match, 1);
  std::uint32_t visit;
  std::memcpy(&visit, &c.visits[1].record[4], 4);
  EXPECT_EQ(visit, 2u);  // the second document visited
  FreeBlock(h);
}

// The two words form one 32-bit limit, the low half first: 2, 0 allows two documents and 0, 1
// allows 65,536, while 0, 0 sets no limit.
TEST_F(Search, WordsFiveAndSixLimitTheDocumentsVisited) {
  AddSample();
  HANDLE h = Compile("Total > 1000");
  Collector two;
  EXPECT_EQ(KVDSearch(db_, h, 0, 0, 0, 1, 2, 0, Collect, &two, 0, 0), 0);
  ASSERT_EQ(two.visits.size(), 2u);
  EXPECT_EQ(two.visits[1].match, 1);
  // Document 1, with Total 250, uses up the limit of one and is not selected, so nothing is
  // reported. Were reported documents counted instead, the search would go on to document 2 and
  // report its 1200.
  Collector selected_only;  // the limit counts visited documents, reported or not
  EXPECT_EQ(KVDSearch(db_, h, 0, 0, 0, 0, 1, 0, Collect, &selected_only, 0, 0), 0);
  EXPECT_TRUE(selected_only.visits.empty());
  Collector large;
  EXPECT_EQ(KVDSearch(db_, h, 0, 0, 0, 1, 0, 1, Collect, &large, 0, 0), 0);  // 65536
  EXPECT_EQ(large.visits.size(), 4u);
  FreeBlock(h);
}

// Each call departs from a valid one in a single argument, so the status can be put down to that
// argument. StatusCode reduces the result to the code that is compared. The Collector is shared by
// all calls and must still be empty at the end, which shows that every refusal came before the
// first visit.
TEST_F(Search, RefusesWhatItDoesNotKnow) {
  AddSample();
  HANDLE h = Compile("@All");
  Collector c;
  EXPECT_EQ(StatusCode(KVDSearch(db_, h, 1, 0, 0, 1, 0, 0, Collect, &c, 0, 0)),
            kStatusInvalidArgument);
  EXPECT_EQ(StatusCode(KVDSearch(db_, h, 0, 1, 0, 1, 0, 0, Collect, &c, 0, 0)),
            kStatusInvalidArgument);
  EXPECT_EQ(StatusCode(KVDSearch(db_, h, 0, 0, 1, 1, 0, 0, Collect, &c, 0, 0)),
            kStatusInvalidArgument);
  EXPECT_EQ(StatusCode(KVDSearch(db_, h, 0, 0, 0, 2, 0, 0, Collect, &c, 0, 0)),
            kStatusInvalidArgument);
  EXPECT_EQ(StatusCode(KVDSearch(db_, h, 0, 0, 0, 1, 0, 0, nullptr, &c, 0, 0)),
            kStatusInvalidArgument);
  EXPECT_EQ(StatusCode(KVDSearch(db_, h, 0, 0, 0, 1, 0, 0, Collect, &c, 1, 0)),
            kStatusInvalidArgument);
  EXPECT_EQ(StatusCode(KVDSearch(db_, h, 0, 0, 0, 1, 0, 0, Collect, &c, 0, 1)),
            kStatusInvalidArgument);
  // Handles are checked for kind, not just for existence: 0, a formula in place of the database,
  // and a database in place of the formula are all refused.
  EXPECT_EQ(StatusCode(KVDSearch(0, h, 0, 0, 0, 1, 0, 0, Collect, &c, 0, 0)), kStatusInvalidHandle);
  EXPECT_EQ(StatusCode(KVDSearch(h, h, 0, 0, 0, 1, 0, 0, Collect, &c, 0, 0)), kStatusInvalidHandle);
  EXPECT_EQ(StatusCode(KVDSearch(db_, db_, 0, 0, 0, 1, 0, 0, Collect, &c, 0, 0)),
            kStatusInvalidHandle);
  // A text-list block is a block, but no formula.
  HANDLE list = 0;
  void* value;
  std::uint16_t length;
  ASSERT_EQ(CreateTextList(0, 0, 0, &list, &value, &length), 0);
  EXPECT_EQ(StatusCode(KVDSearch(db_, list, 0, 0, 0, 1, 0, 0, Collect, &c, 0, 0)),
            kStatusInvalidHandle);
  FreeBlock(list);
  FreeBlock(h);
  // The handle's value is unchanged but its block was freed just above, so it no longer names a
  // formula.
  EXPECT_EQ(StatusCode(KVDSearch(db_, h, 0, 0, 0, 1, 0, 0, Collect, &c, 0, 0)),
            kStatusInvalidHandle);
  EXPECT_TRUE(c.visits.empty());
}

// The exporter's callback opens each selected document while the search
// visits it.
struct Opener {
  // Borrowed from the fixture, which closes it.
  HANDLE db;
  std::vector<std::string> subjects;
  STATUS failure = 0;
};

// Handles one selected document per call. A failure to open is recorded and returned, and being
// nonzero it ends the search. If there is no first item the document is closed and nothing is
// appended, so the comparison of the collected texts shows it.
STATUS OpenAndRead(void* context, const void* record, std::uint32_t) {
  auto* o = static_cast<Opener*>(context);
  const auto* r = static_cast<const std::uint8_t*>(record);
  if (r[kMatchRecordMatchOffset] != 1) return 0;
  std::uint32_t id;
  std::memcpy(&id, r + kMatchRecordIdOffset, 4);
  HANDLE doc = 0;
  STATUS s = OpenDocument(o->db, id, 0, &doc);
  if (s != 0) return o->failure = s;
  LOCATOR item = 0;
  // This takes the first item, whatever its name. For the sample documents that is Form, which is
  // why the collected texts are "Memo" and "memo" and not the subjects the formula looked at.
  s = FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
  if (s == 0) {
    char name[51];
    std::uint16_t name_length = 0, flags = 0, type = 0;
    LOCATOR value = 0;
    std::uint32_t value_length = 0;
    QueryItem(doc, item, name, sizeof name, &name_length, &flags, &type, &value, &value_length);
    char text[100];
    ItemToText(type, value, value_length, text, sizeof text, '|');
    o->subjects.emplace_back(text);
  }
  CloseDocument(doc);
  return 0;
}

TEST_F(Search, CallbackOpensTheVisitedDocument) {
  AddSample();
  HANDLE h = Compile("@Contains(@LowerCase(Subject); \"port\")");
  Opener o{db_, {}, 0};
  EXPECT_EQ(KVDSearch(db_, h, 0, 0, 0, 1, 0, 0, OpenAndRead, &o, 0, 0), 0);
  EXPECT_EQ(o.failure, 0);
  EXPECT_EQ(o.subjects, (std::vector<std::string>{"Memo", "memo"}));
  FreeBlock(h);
}

// Deletes rows behind the search's back: the visited document still opens
// from the row the search read, any other one is read from the file.
struct Deleter {
  HANDLE db;
  std::string path;
  std::vector<STATUS> opened;  // OpenDocument of the visited one, then of the next
};

// Relies on the identifiers of a new database starting at 1. The first visit deletes rows 2 and 3;
// the second then tries to open both, its own document and the next one.
STATUS DeleteAhead(void* context, const void* record, std::uint32_t) {
  auto* d = static_cast<Deleter*>(context);
  std::uint32_t id;
  std::memcpy(&id, static_cast<const std::uint8_t*>(record) + kMatchRecordIdOffset, 4);
  if (id == 1) {
    // A connection of its own, so the library cannot know of the change. It sets no busy timeout,
    // so the delete would fail at once if the running search held a lock that shuts out writers.
    sqlite3* raw = nullptr;
    sqlite3_open(d->path.c_str(), &raw);
    EXPECT_EQ(
        sqlite3_exec(raw, "DELETE FROM documents WHERE id IN (2, 3)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(raw);
  }
  if (id == 2) {
    for (std::uint32_t which : {2u, 3u}) {
      HANDLE doc = 0;
      d->opened.push_back(OpenDocument(d->db, which, 0, &doc));
      // `doc` stays 0 when the open fails, and then there is nothing to close.
      if (doc != 0) CloseDocument(doc);
    }
  }
  return 0;
}

TEST_F(Search, OpenDocumentOfTheVisitedDocumentUsesTheRowAlreadyRead) {
  AddSample();
  ASSERT_EQ(CloseDatabase(db_), 0);  // stores the documents for the second connection
  ASSERT_EQ(OpenDatabase(dir_.File("search.kvd").c_str(), &db_), 0);
  HANDLE h = Compile("@All");
  Deleter d{db_, dir_.File("search.kvd"), {}};
  EXPECT_EQ(KVDSearch(db_, h, 0, 0, 0, 1, 0, 0, DeleteAhead, &d, 0, 0), 0);
  // Document 2 still opens although its row is gone from the file; document 3 is looked up there
  // and not found.
  EXPECT_EQ(d.opened, (std::vector<STATUS>{kStatusOk, kStatusDocumentNotFound}));
  FreeBlock(h);
}

// Zeroing the caller's handle keeps later visits from freeing it a second time.
STATUS FreeFormulaOnFirstVisit(void* context, const void*, std::uint32_t) {
  auto* h = static_cast<HANDLE*>(context);
  if (*h != 0) FreeBlock(*h);
  *h = 0;
  return 0;
}

TEST_F(Search, FreeingTheFormulaInsideTheCallbackIsSafe) {
  AddSample();
  // The handle is freed during the first of four visits, yet the search must finish with status 0.
  // `h` being 0 afterwards proves that the callback ran, and it leaves the test nothing to free.
  HANDLE h = Compile("Total > 1");
  HANDLE copy = h;
  EXPECT_EQ(KVDSearch(db_, copy, 0, 0, 0, 1, 0, 0, FreeFormulaOnFirstVisit, &h, 0, 0), 0);
  EXPECT_EQ(h, 0);
}

#if defined(REX_CLIENT_FAULTS) && REX_CLIENT_FAULTS
TEST_F(Search, FaultHookFailsTheSearchBeforeAnyVisit) {
  AddSample();
  HANDLE h = Compile("@All");
  // The hook fails one call only: the first Run returns the planted status without a visit, and
  // the second, with the same formula and Collector, visits all four documents.
  client::testing::FailCall(client::testing::Op::KVDSearch, kStatusDatabaseBusy);
  Collector c;
  EXPECT_EQ(Run(h, &c), kStatusDatabaseBusy);
  EXPECT_TRUE(c.visits.empty());
  EXPECT_EQ(Run(h, &c), 0);
  EXPECT_EQ(c.visits.size(), 4u);
  FreeBlock(h);
}
#endif

}  // namespace
