// What the evaluator sees of a document: its items by name and its two
// times. Exports ItemRef and DocumentView. Search implements it over a
// stored row (search.cc); tests implement it over a small in-memory map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/api.h"

namespace client::formula {

// An item's type code and value bytes (the value without its type word).
// The bytes belong to the view and stay valid until the evaluation ends.
struct ItemRef {
  std::uint16_t type = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

class DocumentView {
 public:
  virtual ~DocumentView() = default;

  // Finds the first item called `name`, ASCII letter case ignored. Returns
  // false when the document has none. Called only for the names a formula
  // uses, so a view may decode items lazily.
  virtual bool FindItem(std::string_view name, ItemRef* item) = 0;

  // When the document was first stored, and last stored.
  virtual TimeValue Created() = 0;
  virtual TimeValue Modified() = 0;
};

}  // namespace client::formula
