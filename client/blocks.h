// Memory blocks: what a block handle owns. A block is one of
//  - bytes the block owns (a text list being built): LockBlock gives their
//    address, which never moves for the block's life;
//  - a view of bytes owned by something else (an open document's item
//    values); such a block belongs to its owner, FreeBlock leaves it alone and
//    the owner releases it;
//  - an arbitrary object (a compiled formula): LockBlock gives nullptr and
//    FreeBlock destroys the object.
// A block a locator points into is at most 65536 bytes, so that every byte
// is reachable with a 16-bit offset.
// Tested by tests/client/blocks_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "client/api.h"
#include "client/handles.h"

namespace client {

inline constexpr std::size_t kMaxBlockSize = 65536;

// Base of objects held in object blocks; the block's release destroys it.
class BlockObject {
 public:
  virtual ~BlockObject() = default;
};

class Block : public HandleObject {
 public:
  enum class Form : std::uint8_t { kOwnedBytes, kView, kObject };

  Block() = default;  // use the factories below
  static std::unique_ptr<Block> OwnedBytes(std::size_t size);
  // Makes this block a view of `size` bytes at `data`.
  void SetView(std::uint8_t* data, std::size_t size);
  static std::unique_ptr<Block> Object(std::unique_ptr<BlockObject> object);

  Form form() const { return form_; }
  // Bytes of a byte or view block (empty for an object block).
  std::span<std::uint8_t> bytes() const { return {data_, size_}; }
  BlockObject* object() const { return object_.get(); }

  // A byte block made by CreateTextList, and how many of its bytes the list
  // value uses.
  bool is_text_list() const { return text_list_; }
  void set_text_list(bool yes) { text_list_ = yes; }
  std::size_t used() const { return used_; }
  void set_used(std::size_t n) { used_ = n; }

 private:
  Form form_ = Form::kOwnedBytes;
  std::unique_ptr<std::uint8_t[]> owned_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::unique_ptr<BlockObject> object_;
  bool text_list_ = false;
  std::size_t used_ = 0;
};

// Issues a block handle owning `size` bytes, not cleared (at most kMaxBlockSize).
// Returns kStatusNoFreeHandle or kStatusInvalidArgument on failure.
STATUS NewByteBlock(std::size_t size, HANDLE* handle, std::uint8_t** data);

// Issues a block handle owning `object`; FreeBlock destroys it.
STATUS NewObjectBlock(std::unique_ptr<BlockObject> object, HANDLE* handle);

// Makes `block` (owned by the caller, e.g. a document) a view of bytes owned
// elsewhere and issues a borrowed handle for it. FreeBlock does not release
// it; the owner calls ReleaseViewBlock before the block or the bytes go.
STATUS NewViewBlock(Block* block, std::uint8_t* data, std::size_t size, HANDLE* handle);
void ReleaseViewBlock(HANDLE handle, const Block* block);

// The block of a live block handle, or nullptr.
inline Block* LookupBlock(HANDLE handle) { return Lookup<Block>(handle, HandleKind::kBlock); }

// The object of an object block whose object is a T, or nullptr (invalid
// handle, another form of block, or an object of another class).
template <class T>
T* LookupBlockObject(HANDLE handle) {
  Block* b = LookupBlock(handle);
  if (b == nullptr || b->form() != Block::Form::kObject) return nullptr;
  return dynamic_cast<T*>(b->object());
}

// The `length` bytes at `locator`, or an empty span when the locator's block
// is not a byte or view block or the range does not lie inside it.
std::span<const std::uint8_t> LocatorBytes(LOCATOR locator, std::uint32_t length);

}  // namespace client
