// Fuzz target: the importer's readers of a field's elements that read in
// place against their plain twins that scan, on the same bytes. The first
// byte chooses the element (its value modulo 3) and, for contents, the
// limit; the next two are the record and field separators (the list
// separator is '|'); the rest is the text file, read from its start:
//   0  name: ReadFieldName against ReadFieldNameByScan;
//   1  keyword: ReadFieldTypeCode (a capital keyword matched where it lies,
//      any keyword viewed in place) against ReadFieldType and KeywordToType;
//   2  contents: ReadFieldContentsView (viewed in place) against
//      ReadFieldContents, with a limit of 0 to 63 bytes or the longest
//      contents of any type.
// Each pair must give the same result code, the same bytes, the same line
// and byte numbers after it, the same next byte of the text and the same
// log, byte for byte. The whole text is buffered before the element is
// read, so that the reading in place is taken wherever it can be.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/contents_limits.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/separators.h"
#include "core/text_stream.h"
#include "fuzz/support.h"
#include "loadrex/record_reader.h"

using namespace rex::fuzz;

namespace {

// What one reading of an element left.
struct Reading {
  int result = -1;
  std::string bytes;
  std::int32_t line = 0, byte = 0;
  int next = -1;  // the byte read after the element, -1 at the end of the input
  std::string log;

  bool operator==(const Reading&) const = default;
};

std::string Show(const Reading& r) {
  return "result " + std::to_string(r.result) + ", " + std::to_string(r.bytes.size()) +
         " bytes, line " + std::to_string(r.line) + ", byte " + std::to_string(r.byte) + ", next " +
         std::to_string(r.next) + ", log:\n" + r.log;
}

// Opens the text and the log, runs `read` (which gives the result and the
// element's bytes), and notes where the stream stands.
template <class Read>
Reading ReadWith(const std::string& text, const std::string& log, Read read) {
  rex::OpenLogFile(log.c_str());
  Reading r;
  if (rex::OpenTextFile(text.c_str(), rex::kModeRead) != rex::kStreamOk)
    Fail("the text file opens", text);
  // The first byte read and pushed back, as the reader's search for a
  // field start leaves it: the stream's buffer then holds the whole text
  // (inputs are far smaller than it), and the readers that read in place
  // find it there.
  std::uint8_t first = 0;
  if (rex::GetTextChar(first) == rex::kStreamOk) rex::UngetTextChar(first);
  r.result = read(&r.bytes);
  r.line = rex::TextLineNumber();
  r.byte = rex::TextByteNumber();
  std::uint8_t b = 0;
  if (rex::GetTextChar(b) == rex::kStreamOk) r.next = b;
  rex::CloseTextFile();
  rex::CloseLogFile();
  r.log = ReadFile(log);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const std::string text = ScratchFile("twins.txt");
  static const std::string log = ScratchFile("twins.log");
  const std::uint8_t separators[3] = {data[1], data[2], '|'};
  rex::SetSeparators(separators);
  WriteFile(text, std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3));

  Reading in_place, scanned;
  switch (data[0] % 3) {
    case 0: {
      auto name = [](bool by_scan) {
        return [by_scan](std::string* bytes) {
          char buffer[rex::kMaxNameLength + 1];
          std::size_t length = 0;
          rex::ResultCode r = by_scan ? rex::ReadFieldNameByScan(buffer, &length)
                                      : rex::ReadFieldName(buffer, &length);
          if (r == rex::kOk) bytes->assign(buffer, length);
          return static_cast<int>(r);
        };
      };
      in_place = ReadWith(text, log, name(false));
      scanned = ReadWith(text, log, name(true));
      break;
    }
    case 1:
      in_place = ReadWith(text, log, [](std::string* bytes) {
        std::uint16_t type = 0;
        rex::ResultCode r = rex::ReadFieldTypeCode(&type);
        if (r == rex::kOk) *bytes = std::to_string(type);
        return static_cast<int>(r);
      });
      scanned = ReadWith(text, log, [](std::string* bytes) {
        char buffer[rex::kMaxTypeLength + 1];
        rex::ResultCode r = rex::ReadFieldType(buffer);
        if (r == rex::kOk) *bytes = std::to_string(rex::KeywordToType(buffer));
        return static_cast<int>(r);
      });
      break;
    default: {
      const std::size_t limit = data[0] / 3 < 64 ? data[0] / 3 : rex::kLongestContents;
      std::vector<char> buffer(limit + 1);
      in_place = ReadWith(text, log, [&](std::string* bytes) {
        std::string_view contents;
        rex::ResultCode r = rex::ReadFieldContentsView(buffer.data(), limit, &contents);
        if (r == rex::kOk) *bytes = contents;
        return static_cast<int>(r);
      });
      scanned = ReadWith(text, log, [&](std::string* bytes) {
        std::size_t length = 0;
        rex::ResultCode r = rex::ReadFieldContents(buffer.data(), limit, &length);
        if (r == rex::kOk) bytes->assign(buffer.data(), length);
        return static_cast<int>(r);
      });
      break;
    }
  }
  FUZZ_CHECK(in_place == scanned, "element " + std::to_string(data[0] % 3) + "\nin place: " +
                                      Show(in_place) + "\nscanned: " + Show(scanned));
  return 0;
}
