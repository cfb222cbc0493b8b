// One document as one line of JSON Lines (docs/formats.md): the reserved
// keys $id, $created and $modified, then each chosen item under its key
// (core/json/json_text.h) in the plainest form that the importer reads back
// to the same flags, type and value bytes, else in the raw form
// {"$type":code,"$flags":flags,"$value":"base64"}. Tested by
// tests/dumprex/formats_test.cc and the round trip of fuzz/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dumprex/document_items.h"

namespace rex {

// The document's own fields, from the search's match record.
struct DocumentStamp {
  std::uint32_t id = 0;
  std::int64_t created_ms = 0;  // milliseconds since 1970-01-01T00:00:00Z
  std::int64_t modified_ms = 0;
};

// Writes the JSON line of the items of `items` at the indexes `order` (and
// its LF) at the start of *buffer, which it makes large enough (and never
// shrinks, so that its room is not cleared for every document); returns
// the line's length. The document's times are written as JSON strings
// YYYY-MM-DDThh:mm:ss.fffZ.
std::size_t WriteJsonDocument(const DocumentStamp& stamp, const std::vector<DocumentItem>& items,
                              const std::vector<std::size_t>& order, std::string* buffer);

}  // namespace rex
