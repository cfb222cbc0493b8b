// Reading a document's items for the format writers, and the /I= choice.
#include "dumprex/document_items.h"

namespace rex {
namespace {

// Reads the items of an open document into a vector that the caller uses again for the next one,
// and decides which of them are written and in what order. ReadDocumentItems fills the vector, and
// Choose turns it into a list of indexes into it. Choose also records in met_ which names it has
// found, so NamesNeverMet tells the full story only after the last document has gone through
// Choose. Names are compared byte by byte with only A to Z folded, whatever the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameItemName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

STATUS ReadDocumentItems(HANDLE document, std::vector<DocumentItem>* items) {
  std::size_t count = 0;
  LOCATOR item = 0;
  STATUS status = FirstItem(document, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
  char name[256];
  while (StatusCode(status) != kStatusNoMoreItems) {
    if (status != kStatusOk) {
      items->resize(count);
      return status;
    }
    // Elements left from an earlier document are overwritten in place, so every field has to be
    // set anew in this loop or it would keep its old value.
    if (items->size() == count) items->emplace_back();
    DocumentItem& it = (*items)[count];
    std::uint16_t name_length = 0;
    status = QueryItem(document, item, name, sizeof name, &name_length, &it.flags, &it.type,
                       &it.value, &it.value_length);
    if (status != kStatusOk) {
      items->resize(count);
      return status;
    }
    it.item = item;
    it.name.assign(name, name_length < sizeof name ? name_length : sizeof name);
    it.bytes = {};
    const auto* block = static_cast<const char*>(LockBlock(LocatorBlock(it.value)));
    // The length includes the two bytes of the type word: a value_length of 10 gives a view of 8
    // bytes.
    if (block != nullptr && it.value_length >= 2)
      it.bytes = std::string_view(block + LocatorOffset(it.value) + 2, it.value_length - 2);
    UnlockBlock(LocatorBlock(it.value));
    ++count;
    LOCATOR previous = item;
    status = NextItem(document, previous, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0);
  }
  // Drops the elements left over from an earlier document with more items.
  items->resize(count);
  return kStatusOk;
}

ItemChoice::ItemChoice(std::string_view value) {
  std::size_t begin = 0;
  while (begin <= value.size() && !value.empty()) {
    std::size_t comma = value.find(',', begin);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view name = value.substr(begin, comma - begin);
    // Empty pieces count as known and are skipped like repeats: "A,,a,B" gives A and B.
    bool known = name.empty();
    for (const std::string& n : names_) known = known || SameItemName(n, name);
    if (!known) names_.emplace_back(name);
    begin = comma + 1;
  }
  met_.assign(names_.size(), false);
}

void ItemChoice::Choose(const std::vector<DocumentItem>& items, std::vector<std::size_t>* order) {
  order->clear();
  if (all()) {
    for (std::size_t i = 0; i < items.size(); ++i) order->push_back(i);
    return;
  }
  // Names form the outer loop so that their order wins: for items A, B, A the choice B,A gives the
  // indexes 1, 0, 2.
  for (std::size_t n = 0; n < names_.size(); ++n) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!SameItemName(items[i].name, names_[n])) continue;
      order->push_back(i);
      met_[n] = true;
    }
  }
}

std::vector<std::string> ItemChoice::NamesNeverMet() const {
  std::vector<std::string> never;
  for (std::size_t n = 0; n < names_.size(); ++n)
    if (!met_[n]) never.push_back(names_[n]);
  return never;
}

}  // namespace rex
