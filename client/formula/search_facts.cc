// Collecting the facts of a search and turning them into notes.
#include "client/formula/search_facts.h"

#include <algorithm>
#include <functional>

#include "client/ascii_case.h"

namespace client::formula {
namespace {

bool IsComparison(const Node& n) {
  return n.kind == NodeKind::kBinary && (n.op == Op::kEq || n.op == Op::kNe || n.op == Op::kLt ||
                                         n.op == Op::kGt || n.op == Op::kLe || n.op == Op::kGe);
}

// An error has no kind of its own and yields 0.
std::uint16_t KindOf(ValueType t) {
  switch (t) {
    case ValueType::kText: return kValueKindText;
    case ValueType::kNumber: return kValueKindNumber;
    case ValueType::kTime: return kValueKindTime;
    case ValueType::kError: break;
  }
  return 0;
}

// The entry for `key` in a vector sorted by the address `key_of` gives:
// a walk for the few entries most formulas have, else a binary search.
template <class T, class Key, class KeyOf>
T* FindByAddress(std::vector<T>& entries, Key key, KeyOf key_of) {
  if (entries.size() <= 8) {
    for (T& e : entries)
      if (key_of(e) == key) return &e;
    return nullptr;
  }
  // The binary search must use the order the constructor sorted by. std::less gives a total order
  // even for pointers into unrelated objects, which a plain < does not promise.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [&](const T& e, Key k) { return std::less<Key>()(key_of(e), k); });
  return it != entries.end() && key_of(*it) == key ? &*it : nullptr;
}

}  // namespace

SearchFacts::SearchFacts(const Node& root) {
  // The tree must outlive this object and stay in place, since the entries made here hold
  // addresses of its nodes and their texts.
  Collect(root);
  index_.clear();
  std::sort(name_nodes_.begin(), name_nodes_.end());
  std::sort(comparisons_.begin(), comparisons_.end(), [](const Comparison& a, const Comparison& b) {
    return std::less<const Node*>()(a.node, b.node);
  });
  unfound_ = names_.size();
  undecided_ = comparisons_.size();
  UpdateCollecting();
}

// Every item name node, whether its value is read or only its presence
// (@IsAvailable), and every comparison.
void SearchFacts::Collect(const Node& n) {
  if (n.kind == NodeKind::kItem) {
    std::string key = n.text;
    for (char& c : key) c = ToAsciiLower(c);
    // The size is read before the insertion, so a new key gets the index its entry is about to
    // take. Subject and SUBJECT share one entry, with the spelling and offset of the first, but
    // each node adds its own address below.
    auto [entry, added] = index_.try_emplace(std::move(key), names_.size());
    if (added) names_.push_back({n.text, static_cast<std::uint32_t>(n.offset)});
    name_nodes_.emplace_back(n.text.data(), entry->second);
  }
  if (IsComparison(n)) comparisons_.push_back({&n});
  for (const auto& a : n.args) Collect(*a);
}

void SearchFacts::UpdateCollecting() {
  // Collecting is only ever switched off here. A formula with no item names and no comparisons
  // ends it in the constructor.
  if (unfound_ == 0 && undecided_ == 0) collecting_ = false;
}

void SearchFacts::Compared(const Node& node, ValueType left, ValueType right) {
  Comparison* it = FindByAddress(comparisons_, &node, [](const Comparison& c) { return c.node; });
  // One meeting of equal kinds settles a comparison for good. Text against number in document 1
  // sets mixed; number against number in document 2 sets same, lowers undecided_ once, and no note
  // follows.
  if (it == nullptr || it->same) return;
  if (left == right) {
    it->same = true;
    --undecided_;
    UpdateCollecting();
  } else if (!it->mixed) {
    // Only the first unequal pair is kept for the note.
    it->mixed = true;
    it->left = left;
    it->right = right;
  }
}

void SearchFacts::StartDocument() {
  if (unfound_ == 0) return;
  for (Name& name : names_) name.looked = false;
}

void SearchFacts::LookedUp(std::string_view text, bool found) {
  auto* entry = FindByAddress(name_nodes_, text.data(),
                              [](const std::pair<const char*, std::size_t>& e) { return e.first; });
  if (entry == nullptr) return;
  Name& name = names_[entry->second];
  // Set even when the item was not found, so that SeenItem leaves this name alone for the current
  // document.
  name.looked = true;
  // Each name may lower the unsigned unfound_ only once, or it would wrap around.
  if (found && !name.found) {
    name.found = true;
    --unfound_;
    UpdateCollecting();
  }
}

bool SearchFacts::WantsItemNames() const {
  if (unfound_ == 0) return false;
  for (const Name& name : names_)
    if (!name.found && !name.looked) return true;
  return false;
}

void SearchFacts::SeenItem(std::string_view item) {
  for (Name& name : names_) {
    if (name.found || name.looked || !EqualsIgnoringAsciiCase(name.text, item)) continue;
    name.found = true;
    --unfound_;
  }
  UpdateCollecting();
}

std::vector<SearchNote> SearchFacts::Notes() const {
  std::vector<SearchNote> notes;
  for (const Name& name : names_)
    if (!name.found) notes.push_back({kSearchNoteNoSuchItem, name.offset, name.text});
  // A comparison that was never reported has mixed false and gives no note.
  for (const Comparison& c : comparisons_)
    if (c.mixed && !c.same)
      notes.push_back({kSearchNoteKindsNeverMeet, static_cast<std::uint32_t>(c.node->offset),
                       OpName(c.node->op), KindOf(c.left), KindOf(c.right)});
  // At equal offsets the stable sort keeps name notes before comparison notes.
  std::stable_sort(notes.begin(), notes.end(),
                   [](const SearchNote& a, const SearchNote& b) { return a.offset < b.offset; });
  return notes;
}

}  // namespace client::formula
