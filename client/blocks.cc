// Memory blocks and the block operations of the public interface:
// LockBlock, UnlockBlock, FreeBlock (inside the wrapper of
// client/api_entry.h).
#include "client/blocks.h"

#include <cstring>
#include <vector>

#include "client/api_entry.h"

namespace client {
namespace {

// Freed byte blocks of the largest size (a text list's), kept for the next
// NewByteBlock of that size: an import makes and frees one per list field,
// and allocating and freeing 64 KiB each time cost more than filling it.
// The bytes are not cleared either way.
constexpr std::size_t kSpareBlocks = 4;
std::vector<std::unique_ptr<Block>> spare_blocks;

}  // namespace

std::unique_ptr<Block> Block::OwnedBytes(std::size_t size) {
  auto b = std::make_unique<Block>();
  b->form_ = Form::kOwnedBytes;
  // Not cleared: a text list is 64 KiB of which a few bytes are used, and
  // clearing it for every list field was a sixth of an import's time.
  b->owned_ = std::make_unique_for_overwrite<std::uint8_t[]>(size == 0 ? 1 : size);
  b->data_ = b->owned_.get();
  b->size_ = size;
  return b;
}

void Block::SetView(std::uint8_t* data, std::size_t size) {
  form_ = Form::kView;
  owned_.reset();
  object_.reset();
  data_ = data;
  size_ = size;
}

std::unique_ptr<Block> Block::Object(std::unique_ptr<BlockObject> object) {
  auto b = std::make_unique<Block>();
  b->form_ = Form::kObject;
  b->object_ = std::move(object);
  return b;
}

STATUS NewByteBlock(std::size_t size, HANDLE* handle, std::uint8_t** data) {
  if (handle == nullptr || size > kMaxBlockSize) return kStatusInvalidArgument;
  std::unique_ptr<Block> b;
  if (size == kMaxBlockSize && !spare_blocks.empty()) {
    b = std::move(spare_blocks.back());
    spare_blocks.pop_back();
  } else {
    b = Block::OwnedBytes(size);
  }
  std::uint8_t* bytes = b->bytes().data();
  HANDLE h = IssueHandle(HandleKind::kBlock, std::move(b));
  if (h == 0) return kStatusNoFreeHandle;
  *handle = h;
  if (data != nullptr) *data = bytes;
  return kStatusOk;
}

STATUS NewObjectBlock(std::unique_ptr<BlockObject> object, HANDLE* handle) {
  if (handle == nullptr || object == nullptr) return kStatusInvalidArgument;
  HANDLE h = IssueHandle(HandleKind::kBlock, Block::Object(std::move(object)));
  if (h == 0) return kStatusNoFreeHandle;
  *handle = h;
  return kStatusOk;
}

STATUS NewViewBlock(Block* block, std::uint8_t* data, std::size_t size, HANDLE* handle) {
  if (block == nullptr || handle == nullptr || size > kMaxBlockSize) return kStatusInvalidArgument;
  block->SetView(data, size);
  HANDLE h = IssueBorrowedHandle(HandleKind::kBlock, block);
  if (h == 0) return kStatusNoFreeHandle;
  *handle = h;
  return kStatusOk;
}

void ReleaseViewBlock(HANDLE handle, const Block* block) {
  // Only while the handle still names this block.
  if (LookupBlock(handle) == block) ReleaseHandle(handle, HandleKind::kBlock);
}

std::span<const std::uint8_t> LocatorBytes(LOCATOR locator, std::uint32_t length) {
  Block* b = LookupBlock(LocatorBlock(locator));
  if (b == nullptr || b->form() == Block::Form::kObject) return {};
  std::span<std::uint8_t> bytes = b->bytes();
  std::size_t offset = LocatorOffset(locator);
  if (offset > bytes.size() || length > bytes.size() - offset) return {};
  return {bytes.data() + offset, length};
}

}  // namespace client

namespace {

void* BlockAddress(HANDLE block) {
  client::Block* b = client::LookupBlock(block);
  if (b == nullptr || b->form() == client::Block::Form::kObject) return nullptr;
  return b->bytes().data();
}

void ReleaseBlock(HANDLE block) {
  client::Block* b = client::LookupBlock(block);
  if (b == nullptr || b->form() == client::Block::Form::kView) return;
  if (b->form() == client::Block::Form::kOwnedBytes && b->bytes().size() == client::kMaxBlockSize &&
      client::spare_blocks.size() < client::kSpareBlocks) {
    std::unique_ptr<client::HandleObject> object =
        client::TakeHandle(block, client::HandleKind::kBlock);
    if (object != nullptr) {
      auto* spare = static_cast<client::Block*>(object.release());
      spare->set_text_list(false);
      spare->set_used(0);
      client::spare_blocks.emplace_back(spare);
      return;
    }
  }
  client::ReleaseHandle(block, client::HandleKind::kBlock);
}

}  // namespace

void* LockBlock(HANDLE block) {
  return client::Guard(
      client::testing::Op::LockBlock, [&] { return BlockAddress(block); },
      [] { return static_cast<void*>(nullptr); });
}

void UnlockBlock(HANDLE) {
  client::Guard(
      client::testing::Op::UnlockBlock, [] {}, [] {});
}

void FreeBlock(HANDLE block) {
  client::Guard(
      client::testing::Op::FreeBlock, [&] { ReleaseBlock(block); }, [] {});
}
