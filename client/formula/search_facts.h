// What a search learns about its formula while no document has been
// selected, for the notes of GetSearchNote (client/api.h): which item names
// the formula reads that no visited document holds, and which comparisons
// met values of two different kinds every time they were evaluated.
// Exports SearchFacts. The evaluator reports each comparison's kinds
// (eval.h), the search's view of a row each name it looked up (search.cc);
// after each document the search has the names that the evaluation did not
// look up (| and & stop early) checked against the row's items. Once a
// document is selected, or nothing is left to learn, collecting stops: the
// search then passes no SearchFacts to the hooks, and each costs one test.
// Tested by tests/client/search_notes_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/api.h"
#include "client/formula/ast.h"
#include "client/formula/value.h"

namespace client::formula {

class SearchFacts {
 public:
  // The item names and comparisons of the formula whose tree is `root`.
  explicit SearchFacts(const Node& root);

  // Whether the hooks below still have anything to learn.
  bool collecting() const { return collecting_; }
  // A document was selected: no note will be given.
  void Stop() { collecting_ = false; }

  // The evaluator met values of types `left` and `right` (neither an error)
  // in the comparison `node`.
  void Compared(const Node& node, ValueType left, ValueType right);

  // Whether some name has not been found yet; the name hooks below need
  // not be called while none is.
  bool missing_names() const { return unfound_ != 0; }
  // A new document: no name has been looked up in it yet.
  void StartDocument();
  // The evaluation looked up the item name `name` (a view of a name node's
  // text) and found it or not.
  void LookedUp(std::string_view name, bool found);
  // Whether some name never found so far was not looked up in this
  // document; then the search passes each of the row's item names to
  // SeenItem.
  bool WantsItemNames() const;
  void SeenItem(std::string_view name);

  // The notes, in the order of their offsets.
  std::vector<SearchNote> Notes() const;

 private:
  struct Name {
    std::string text;  // as first written
    std::uint32_t offset = 0;
    bool found = false;   // held by a visited document
    bool looked = false;  // looked up in this document
  };
  struct Comparison {
    const Node* node = nullptr;
    bool same = false;   // met values of one kind
    bool mixed = false;  // met values of two kinds
    ValueType left = ValueType::kError, right = ValueType::kError;
  };

  void Collect(const Node& n);
  void UpdateCollecting();

  std::vector<Name> names_;  // one per name, ASCII case ignored, in order of first use
  std::unordered_map<std::string, std::size_t> index_;  // lower-case name: entry (while built)
  // The text of every name node, by address, and its entry in names_.
  std::vector<std::pair<const char*, std::size_t>> name_nodes_;
  std::vector<Comparison> comparisons_;  // sorted by node address
  std::size_t unfound_ = 0;              // names not found
  std::size_t undecided_ = 0;            // comparisons that have met no values of one kind
  bool collecting_ = true;
};

}  // namespace client::formula
