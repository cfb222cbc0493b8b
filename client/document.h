// The document object behind a document handle: the body in the stored
// form (document_body.h), an index of its items, and the value blocks that
// QueryItem's value locators point into.
//
// Values are reached through view blocks over the body: the body is cut
// into segments of at most 64 KiB, each starting at an item's type word, and
// each segment gets a block handle when a value in it is first queried. An
// AppendItem may move the body, so it releases those blocks; locators given
// out before then become invalid handles.
// Item locators: the document handle in the low word, the item's index in
// the high word.
#pragma once

#include <cstdint>
#include <vector>

#include "client/api.h"
#include "client/document_body.h"
#include "client/handles.h"

namespace client {

class Database;

class Document : public HandleObject {
 public:
  explicit Document(Database* db) : db_(db) {}
  ~Document() override;

  Database* database() const { return db_; }
  HANDLE handle() const { return self_; }
  void set_handle(HANDLE self) { self_ = self; }
  std::uint32_t id() const { return id_; }  // 0 until first stored
  void set_id(std::uint32_t id) { id_ = id; }

  std::vector<std::uint8_t>& body() { return body_; }
  std::size_t item_count() const { return items_.size(); }

  // Appends an item (arguments already checked).
  STATUS Append(std::uint16_t flags, std::string_view name, std::uint16_t type,
                std::span<const std::uint8_t> value);

  // Rebuilds the item index after body() was filled from storage.
  STATUS IndexBody();

  // The item at `index`: name, flags, type, and its value locator and length
  // (type word included). REQUIRES: index < item_count().
  STATUS Query(std::size_t index, std::string_view* name, std::uint16_t* flags,
               std::uint16_t* type, LOCATOR* value, std::uint32_t* value_length);

 private:
  struct ItemRef {
    std::uint32_t name_offset;
    std::uint32_t typed_offset;  // of the type word
    std::uint16_t flags;
    std::uint16_t type;
    std::uint16_t typed_length;  // value length + 2
    std::uint8_t name_length;
  };
  struct Segment {
    std::size_t start = 0, end = 0;
    HANDLE block = 0;
  };
  void ReleaseBlocks();
  void BuildSegments();

  Database* db_;
  HANDLE self_ = 0;
  std::uint32_t id_ = 0;
  std::vector<std::uint8_t> body_;
  std::vector<ItemRef> items_;
  std::vector<std::uint16_t> item_segment_;  // segment index of each item
  std::vector<Segment> segments_;
};

// The document of a live document handle, or nullptr.
Document* LookupDocument(HANDLE handle);

}  // namespace client
