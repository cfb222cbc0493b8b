// EncodeTextList: a TEXT_LIST value built entry by entry in a list block of
// the client library.
#include <string>
#include <string_view>

#include "core/encoders.h"
#include "core/encoders/encoders_internal.h"
#include "core/log.h"
#include "core/result_codes.h"
#include "core/separators.h"

namespace rex {
namespace {

// Gives the list block back on every path.
class ListBlock {
 public:
  explicit ListBlock(HANDLE block) : block_(block) {}
  ~ListBlock() {
    // The unlock comes before the free because the handle is no longer valid once its block is
    // freed.
    UnlockBlock(block_);
    FreeBlock(block_);
  }
  // A copy would unlock and free the same block a second time.
  ListBlock(const ListBlock&) = delete;
  ListBlock& operator=(const ListBlock&) = delete;

 private:
  HANDLE block_;
};

}  // namespace

ResultCode EncodeTextList(HANDLE document, const char* name, std::string_view contents) {
  HANDLE block = 0;
  void* value = nullptr;
  std::uint16_t length = 0;
  STATUS status = CreateTextList(0, 0, 0, &block, &value, &length);
  if (status != 0) {
    LogStatus("ERROR", status);
    return kClientFailed;
  }
  // Made only after the status check, so a failed create releases nothing. It outlives the Append
  // call below, which still reads the value inside the block.
  ListBlock guard(block);

  std::string_view text = contents;
  std::string scratch;
  std::uint16_t number = 0;
  bool added =
      encoders_internal::ForEachListEntry(text, ListSeparator(), scratch, [&](std::string_view e) {
        // The call updates length, which is the size that Append later passes on. The entry may be
        // a view of scratch, which the next entry with line breaks overwrites.
        status = AddTextListEntry(block, 0, &length, number, e.data(),
                                  static_cast<std::uint16_t>(e.size()));
        if (status != 0) return false;
        // With ';' as separator, "a;;b" adds "a", "" and "b" as entries 0, 1 and 2.
        ++number;
        return true;
      });
  if (!added) {
    LogStatus("ERROR", status);
    return kClientFailed;
  }
  return encoders_internal::Append(document, 4, name, kTypeTextList, value, length);
}

ResultCode EncodeTextList(HANDLE document, const char* name, const char* contents) {
  return EncodeTextList(document, name, std::string_view(contents));
}

}  // namespace rex
