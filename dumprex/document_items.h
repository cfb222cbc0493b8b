// The items of an open document as the format writers see them (name,
// flags, type, value bytes), and the choice of items that /I= makes.
//
// /I=Name,Name: names split at commas only, compared with the items' names
// with the letter case of A to Z ignored (as a formula compares them); a
// name given twice counts at its first place only; an empty value chooses
// every item. Tested by tests/dumprex/formats_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/api.h"

namespace rex {

struct DocumentItem {
  LOCATOR item = 0;  // the item locator, for WriteItem
  std::string name;  // as stored (up to 255 bytes)
  std::uint16_t flags = 0;
  std::uint16_t type = 0;
  LOCATOR value = 0;               // the value locator (type word first), for ItemToText
  std::uint32_t value_length = 0;  // type word included
  std::string_view bytes;          // the value behind its type word
};

// Reads the items of `document` into *items in their order (the vector and
// its names keep their room from one document to the next). Returns
// kStatusOk, or the STATUS of the walk or query step that failed (not
// logged). The value views stay valid until the document is closed.
STATUS ReadDocumentItems(HANDLE document, std::vector<DocumentItem>* items);

// The names /I= gives: empty when it chose every item.
class ItemChoice {
 public:
  ItemChoice() = default;
  explicit ItemChoice(std::string_view value);

  bool all() const { return names_.empty(); }
  const std::vector<std::string>& names() const { return names_; }

  // The indexes into `items` to write, in the order to write them: every
  // item for all(); else the items of each chosen name in the order of the
  // names, each name's items in the document's order. Marks each name met.
  void Choose(const std::vector<DocumentItem>& items, std::vector<std::size_t>* order);

  // The chosen names that no document given to Choose held.
  std::vector<std::string> NamesNeverMet() const;

 private:
  std::vector<std::string> names_;
  std::vector<bool> met_;
};

// Whether two names are equal with the letter case of A to Z ignored.
bool SameItemName(std::string_view a, std::string_view b);

}  // namespace rex
