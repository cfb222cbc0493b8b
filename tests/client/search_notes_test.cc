// The notes a search leaves with its formula when it selects nothing
// (GetSearchNote): item names that no visited document holds, comparisons
// that met two kinds in every document, and when there are none (a formula
// that selects documents, @All, an empty database, a failed search).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/api.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"

namespace {

using rex::testing::Item;

Item Text(std::string n, std::string v) { return {std::move(n), 4, kTypeText, std::move(v)}; }
Item Number(std::string n, double d) {
  return {std::move(n), 4, kTypeNumber, rex::testing::NumberBytes(d)};
}

STATUS Go(void*, const void*, std::uint32_t) { return 0; }
STATUS Stop(void*, const void*, std::uint32_t) { return 0x4321; }

class SearchNotes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitClient(), 0);
    ASSERT_EQ(OpenDatabase(dir_.File("notes.kvd").c_str(), &db_), 0);
  }
  void TearDown() override {
    CloseDatabase(db_);
    TermClient();
  }

  void Add(const std::vector<Item>& items) { ASSERT_NE(rex::testing::StoreDoc(db_, items), 0u); }

  // Three documents: Form and Total in each, Total a text in the last, Rare
  // in the last only.
  void AddThree() {
    Add({Text("Form", "Memo"), Number("Total", 5)});
    Add({Text("Form", "Memo"), Number("Total", 7)});
    Add({Text("Form", "Note"), Text("Total", "many"), Text("Rare", "x")});
  }

  HANDLE Compile(const std::string& formula) {
    HANDLE h = 0;
    std::uint16_t scratch, error;
    EXPECT_EQ(CompileFormula(0, 0, 0, formula.data(), static_cast<std::uint16_t>(formula.size()),
                             &h, &scratch, &error, &scratch, &scratch, &scratch, &scratch),
              0)
        << formula;
    return h;
  }

  // The notes of `formula` after one search, one per line:
  // "item OFFSET NAME" or "kinds OFFSET OP LEFT RIGHT".
  std::string Notes(HANDLE h) {
    std::string out;
    SearchNote note;
    for (std::uint16_t i = 0; GetSearchNote(h, i, &note) == 0; ++i) {
      if (!out.empty()) out += "\n";
      out += note.kind == kSearchNoteNoSuchItem ? "item " : "kinds ";
      out += std::to_string(note.offset) + " " + note.text;
      if (note.kind == kSearchNoteKindsNeverMeet)
        out += " " + std::to_string(note.left) + " " + std::to_string(note.right);
    }
    return out;
  }
  std::string NotesOf(const std::string& formula) {
    HANDLE h = Compile(formula);
    EXPECT_EQ(KVDSearch(db_, h, 0, 0, 0, 1, 0, 0, Go, nullptr, 0, 0), 0) << formula;
    std::string notes = Notes(h);
    FreeBlock(h);
    return notes;
  }

  rex::testing::TempDir dir_;
  HANDLE db_ = 0;
};

TEST_F(SearchNotes, WhatASearchThatSelectsNothingSays) {
  AddThree();
  const std::string t = std::to_string(kValueKindText), n = std::to_string(kValueKindNumber),
                    tm = std::to_string(kValueKindTime);
  struct {
    const char* formula;
    std::string notes;
  } cases[] = {
      // A misspelt name; a subtraction for want of backquotes.
      {"Fomr = \"Memo\"", "item 0 Fomr"},
      {"Installed-Size > 10000", "item 0 Installed\nitem 10 Size"},
      // Looked up in no document (| and & stop early), held by none; held
      // by the last document only: no note.
      {"Form = \"x\" & Absent = \"y\"", "item 13 Absent"},
      {"Form = \"x\" & Rare = \"y\"", ""},
      // One note per name whatever its letter case, spelt as first used.
      {"fomr = 1 | FOMR = 2 | @IsAvailable(Fomr)", "item 0 fomr\nkinds 0 = 1 2\nkinds 11 = 1 2"},
      // Kinds that never meet: in every document, in either order.
      {"Form > 3", "kinds 0 > " + t + " " + n},
      {"\"3\" = @Created", "kinds 0 = " + t + " " + tm},
      {"@Created = 3 & Form = \"x\"", "kinds 0 = " + tm + " " + n},
      // Total is a number in two documents: a comparison that met one kind
      // once gets no note.
      {"Total = \"lots\"", ""},
      {"Total + 0 > 100", ""},
      // Computed values, and a formula with nothing to say.
      {"@Length(Form) = \"4\"", "kinds 0 = " + n + " " + t},
      {"@False", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NotesOf(c.formula), c.notes) << c.formula;
}

TEST_F(SearchNotes, NoNotesWhenADocumentIsSelectedOrNoneVisited) {
  HANDLE h = Compile("Fomr = \"Memo\" | Form > 3");
  EXPECT_EQ(KVDSearch(db_, h, 0, 0, 0, 1, 0, 0, Go, nullptr, 0, 0), 0);
  EXPECT_EQ(Notes(h), "");  // an empty database
  AddThree();
  EXPECT_EQ(KVDSearch(db_, h, 0, 0, 0, 1, 0, 0, Go, nullptr, 0, 0), 0);
  EXPECT_EQ(Notes(h), "item 0 Fomr\nkinds 16 > 1 2");
  // A search that fails leaves none, nor one ended by its callback.
  EXPECT_EQ(KVDSearch(db_, h, 0, 0, 0, 1, 0, 0, Stop, nullptr, 0, 0), 0x4321);
  EXPECT_EQ(Notes(h), "");
  FreeBlock(h);

  for (const char* selects :
       {"Fomr = \"x\" | Form = \"Note\"", "Form > 3 | Total = 7", "@All", "1", "Form = \"Memo\""})
    EXPECT_EQ(NotesOf(selects), "") << selects;
  // The documents visited count, not those in the database: the first two
  // lack Rare.
  HANDLE rare = Compile("Rare = \"x\"");
  EXPECT_EQ(KVDSearch(db_, rare, 0, 0, 0, 1, 2, 0, Go, nullptr, 0, 0), 0);
  EXPECT_EQ(Notes(rare), "item 0 Rare");
  FreeBlock(rare);
}

TEST_F(SearchNotes, Arguments) {
  SearchNote note;
  HANDLE h = Compile("@All");
  EXPECT_EQ(GetSearchNote(h, 0, &note), kStatusNoMoreItems);  // before any search
  EXPECT_EQ(GetSearchNote(h, 0, nullptr), kStatusInvalidArgument);
  EXPECT_EQ(GetSearchNote(db_, 0, &note), kStatusInvalidHandle);
  FreeBlock(h);
  EXPECT_EQ(GetSearchNote(h, 0, &note), kStatusInvalidHandle);
}

}  // namespace
