// Text lists: CreateTextList and AddTextListEntry of the public interface,
// each inside the wrapper of client/api_entry.h.
#include "client/text_list.h"

#include <cstring>

#include "client/api.h"
#include "client/api_entry.h"
#include "client/blocks.h"
#include "client/document_body.h"

// Builds a text list in place inside one block: one function makes a block that holds just a zero
// count word, the other appends an entry with its length word and then rewrites the count. The
// block's used size marks where the next entry goes, so it and the count word have to change
// together.
STATUS CreateTextList(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, HANDLE* block,
                      void** value, std::uint16_t* valueLength) {
  return client::GuardStatus(client::testing::Op::CreateTextList, [&]() -> STATUS {
    STATUS s;
    if (block == nullptr || value == nullptr || valueLength == nullptr || (w1 | w2 | w3) != 0)
      return kStatusInvalidArgument;
    HANDLE h = 0;
    std::uint8_t* data = nullptr;
    s = client::NewByteBlock(client::kTextListBlockSize, &h, &data);
    if (s != kStatusOk) return s;
    data[0] = data[1] = 0;  // the count word
    client::Block* b = client::LookupBlock(h);
    b->set_text_list(true);
    b->set_used(2);  // the count word, 0
    *block = h;
    *value = data;
    *valueLength = 2;
    return kStatusOk;
  });
}

STATUS AddTextListEntry(HANDLE block, std::uint16_t reserved, std::uint16_t* valueLength,
                        std::uint16_t entryNumber, const char* entry, std::uint16_t entryLength) {
  return client::GuardStatus(client::testing::Op::AddTextListEntry, [&]() -> STATUS {
    client::Block* b = client::LookupBlock(block);
    if (b == nullptr || !b->is_text_list()) return kStatusInvalidHandle;
    if (reserved != 0 || valueLength == nullptr || (entry == nullptr && entryLength > 0))
      return kStatusInvalidArgument;
    std::uint8_t* data = b->bytes().data();
    std::size_t count = static_cast<std::size_t>(data[0] | (data[1] << 8));
    // Entries can only be appended: the number must equal the current count, so the first is 0,
    // and a repeated or skipped number is refused.
    if (entryNumber != count) return kStatusTextListOrder;
    std::size_t used = b->used();
    // The sum includes the entry's own length word: with 2 bytes used, a 100-byte entry brings the
    // total to 104. These checks come before the first write, so a refused entry leaves the list
    // as it was.
    if (used + 2 + entryLength > client::kMaxValue || count >= 65535) return kStatusTextListFull;
    data[used] = static_cast<std::uint8_t>(entryLength);
    data[used + 1] = static_cast<std::uint8_t>(entryLength >> 8);
    if (entryLength > 0) std::memcpy(data + used + 2, entry, entryLength);
    used += 2 + entryLength;
    ++count;
    data[0] = static_cast<std::uint8_t>(count);
    data[1] = static_cast<std::uint8_t>(count >> 8);
    b->set_used(used);
    *valueLength = static_cast<std::uint16_t>(used);
    return kStatusOk;
  });
}
