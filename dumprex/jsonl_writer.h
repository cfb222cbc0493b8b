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

// The same lines, for a run of documents: keeps the keys of the previous
// document, so that a document with the same names in the same places
// copies its keys instead of forming them again.
class JsonLineWriter {
 public:
  // The room that Store needs for the line of these items.
  static std::size_t Room(const std::vector<DocumentItem>& items,
                          const std::vector<std::size_t>& order);
  // Stores the line (and its LF) at `at`, which has Room() bytes; returns
  // its end. The line holds exactly one LF, its last byte.
  char* Store(char* at, const DocumentStamp& stamp, const std::vector<DocumentItem>& items,
              const std::vector<std::size_t>& order);
  // Store into *buffer as WriteJsonDocument does; returns the line's length.
  std::size_t Write(const DocumentStamp& stamp, const std::vector<DocumentItem>& items,
                    const std::vector<std::size_t>& order, std::string* buffer);

 private:
  struct Key {
    std::string name;
    unsigned occurrence = 0;
    std::string text;  // the key as stored, quotes included
  };
  std::vector<Key> keys_;  // by the item's place in the line
};

}  // namespace rex
