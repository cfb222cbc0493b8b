// Fuzz target: the exporter's item writer on its two write paths, and its
// read-back rule in its two forms, on the same bytes. The first byte
// chooses (its value modulo 2):
//   0  write paths: the next three bytes are the record, field and list
//      separators (the first two taken modulo 32, so that the path that
//      stores a field line straight into the text stream's buffer is
//      taken); the rest are items, each a type byte (modulo 9: the eight
//      types and one without a keyword; from 9 on a TEXT_LIST is made of
//      '|'-separated entries by the client library, not of raw bytes), a
//      name length byte (1 to 64 bytes), the name, a two-byte value
//      length and the value's bytes. The items are appended to a new
//      document and written with WriteItem and with WriteItemThroughBuffer:
//      the text files, the logs and the line and byte numbers must be the
//      same, byte for byte.
//   1  read-back rule: the next bytes are the separators (the first two
//      below 32), a type byte, a flags byte, a name length byte and up to
//      64 name bytes, then the value text. FieldReadsBack, which checks a
//      padded name 16 bytes at a time, must agree with FieldReadsBackAnyway,
//      and PaddedNameIsPlain with a byte-by-byte look at the name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "client/api.h"
#include "core/item_writer.h"
#include "core/item_writer_internal.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/separators.h"
#include "core/text_stream.h"
#include "fuzz/support.h"

using namespace rex::fuzz;
namespace internal = rex::item_writer_internal;

namespace {

constexpr std::uint16_t kTypes[] = {kTypeText,       kTypeTextList, kTypeNumber,
                                    kTypeNumberList, kTypeTime,     kTypeTimeList,
                                    kTypeRichText,   kTypeUserId,   0x1234};

// The bytes of the input still to be taken.
struct Input {
  const std::uint8_t* p;
  std::size_t left;
  int Byte() {
    if (left == 0) return -1;
    --left;
    return *p++;
  }
  std::string_view Take(std::size_t n) {
    if (n > left) n = left;
    std::string_view s(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return s;
  }
};

HANDLE Database() {
  static HANDLE db = [] {
    std::string path = ScratchFile("writer.kvd");
    RemoveDatabase(path);
    FUZZ_CHECK(InitClient() == 0, "InitClient");
    HANDLE h = 0;
    FUZZ_CHECK(OpenDatabase(path.c_str(), &h) == 0, path);
    return h;
  }();
  return db;
}

// A TEXT_LIST value made of the '|'-separated entries of `text`; false when
// the list does not take them all.
bool AppendTextList(HANDLE doc, std::string_view name, std::string_view text) {
  HANDLE block = 0;
  void* value = nullptr;
  std::uint16_t length = 0;
  if (CreateTextList(0, 0, 0, &block, &value, &length) != 0) return false;
  std::uint16_t entry = 0;
  bool ok = true;
  for (std::size_t from = 0; ok;) {
    std::size_t bar = text.find('|', from);
    std::string_view part = text.substr(from, bar == std::string_view::npos ? bar : bar - from);
    ok = AddTextListEntry(block, 0, &length, entry++, part.data(),
                          static_cast<std::uint16_t>(part.size())) == 0;
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  if (ok)
    ok = AppendItem(doc, 0, name.data(), static_cast<std::uint16_t>(name.size()), kTypeTextList,
                    value, length) == 0;
  UnlockBlock(block);
  FreeBlock(block);
  return ok;
}

// `bytes` with every byte outside 32..126 as \xHH.
std::string Escaped(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b < 127 && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

struct Written {
  std::string text, log;
  std::int32_t line = 0, byte = 0;
  bool operator==(const Written&) const = default;
};

Written WriteAll(HANDLE doc, bool into_room) {
  static const std::string text = ScratchFile("writer.txt");
  static const std::string log = ScratchFile("writer.log");
  rex::OpenLogFile(log.c_str());
  FUZZ_CHECK(rex::OpenTextFile(text.c_str(), rex::kModeWrite) == rex::kStreamOk, text);
  LOCATOR item = 0;
  for (STATUS s = FirstItem(doc, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0); s == 0;
       s = NextItem(doc, item, 0, 0, 0, &item, 0, 0, 0, 0, 0, 0)) {
    STATUS w = into_room ? rex::WriteItem(doc, item) : internal::WriteItemThroughBuffer(doc, item);
    FUZZ_CHECK(w == 0, "WriteItem failed");
  }
  Written out;
  out.line = rex::TextLineNumber();
  out.byte = rex::TextByteNumber();
  rex::CloseTextFile();
  rex::CloseLogFile();
  out.text = ReadFile(text);
  out.log = ReadFile(log);
  return out;
}

void CheckWritePaths(Input in) {
  int rs = in.Byte(), fs = in.Byte(), ls = in.Byte();
  if (ls < 0) return;
  const std::uint8_t separators[3] = {static_cast<std::uint8_t>(rs % 32),
                                      static_cast<std::uint8_t>(fs % 32),
                                      static_cast<std::uint8_t>(ls)};
  rex::SetSeparators(separators);
  HANDLE doc = 0;
  FUZZ_CHECK(CreateDocument(Database(), &doc) == 0, "CreateDocument");
  for (int items = 0; items < 64; ++items) {
    int type = in.Byte(), name_length = in.Byte();
    if (name_length < 0) break;
    std::string_view name = in.Take(1 + name_length % 64);
    int low = in.Byte(), high = in.Byte();
    if (name.empty() || high < 0) break;
    std::string_view value = in.Take(static_cast<std::size_t>(low | high << 8) % 8192);
    if (type >= 9 && kTypes[type % 9] == kTypeTextList) {
      AppendTextList(doc, name, value);
    } else {
      AppendItem(doc, 0, name.data(), static_cast<std::uint16_t>(name.size()), kTypes[type % 9],
                 value.data(), static_cast<std::uint32_t>(value.size()));
    }
  }
  Written into_room = WriteAll(doc, true);
  Written through_buffer = WriteAll(doc, false);
  CloseDocument(doc);
  FUZZ_CHECK(into_room == through_buffer,
             "into the room: " + std::to_string(into_room.text.size()) + " bytes [" +
                 Escaped(into_room.text) + "], log:\n" + into_room.log +
                 "\nthrough the buffer: " + std::to_string(through_buffer.text.size()) +
                 " bytes [" + Escaped(through_buffer.text) + "], log:\n" + through_buffer.log);
}

void CheckReadBack(Input in) {
  int rs = in.Byte(), fs = in.Byte(), ls = in.Byte(), type = in.Byte(), flags = in.Byte(),
      name_length = in.Byte();
  if (name_length < 0) return;
  alignas(16) char name[internal::kPaddedNameSize] = {};
  std::string_view name_bytes = in.Take(name_length % (internal::kPaddedNameSize + 1));
  std::memcpy(name, name_bytes.data(), name_bytes.size());
  std::string_view text = in.Take(in.left);
  std::size_t keyword_length = 0;
  const char* keyword = rex::KeywordOfType(kTypes[type % 8], &keyword_length);
  internal::FieldLine line{name,        name_bytes.size(), keyword, kTypes[type % 8],
                           text.data(), text.size()};
  line.raw_line_feed = (flags & 1) != 0;
  line.entry_holds_list_separator = (flags & 2) != 0;
  line.starts_file = (flags & 4) != 0;
  line.damaged = (flags & 8) != 0;
  line.name_padded = true;
  line.controls = internal::ControlBytes(text.data(), text.size());
  const auto field = static_cast<std::uint8_t>(fs % 32),
             record = static_cast<std::uint8_t>(rs % 32), list = static_cast<std::uint8_t>(ls);
  bool fast = internal::FieldReadsBack(line, field, record, list);
  bool whole = internal::FieldReadsBackAnyway(line, field, record, list);
  FUZZ_CHECK(fast == whole, std::string("FieldReadsBack ") + (fast ? "true" : "false") +
                                ", FieldReadsBackAnyway " + (whole ? "true" : "false"));
  if (!name_bytes.empty()) {
    bool plain = true;
    for (char c : name_bytes) {
      auto b = static_cast<std::uint8_t>(c);
      if (b <= 32 || b == 127) plain = false;
    }
    FUZZ_CHECK(internal::PaddedNameIsPlain(name, name_bytes.size()) == plain,
               "PaddedNameIsPlain of " + std::string(name_bytes));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Input in{data + 1, size - 1};
  if (data[0] % 2 == 0)
    CheckWritePaths(in);
  else
    CheckReadBack(in);
  return 0;
}
