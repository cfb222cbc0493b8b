// Fields read where they lie in the text stream's buffer and fields that
// run past its end (and are read piece by piece) give the same documents
// and the same diagnostics: a short group of one field of each kind is
// imported with the end of the first buffer at every byte of it, and a
// long group of tricky fields with that end moved across it in steps.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/loadrex/import_fixture.h"

namespace rex::testing {
namespace {

// The bytes that the stream reads at once (core/text_stream.h).
constexpr std::size_t kBufferBytes = 256 * 1024;

// Fields with a name at the length limit, keywords in mixed case, numbers
// with signs, exponents, blanks and bad tails, list entries (with a line
// break inside one), an empty field, a NUL byte and an unsupported type.
// Line ends are LF only, so that file offsets and reader positions agree.
const std::string kGroup = std::string(50, 'N') + "\3tExT\3fifty\3\n" +
                           "Sign\3Number\3 -12.5e1 \3\n" + "Tail\3NUMBER\3+7.25 kg\3\n" +
                           "None\3number\3N/A\3\n" + "List\3NUMBER_list\3-1|2\n5|x|.5\3\n" +
                           "Tags\3text_LIST\3a|b\nc||\3\n" + "Empty\3TEXT\3\3\n" + "Nul\3TEXT\3ab" +
                           std::string(1, '\0') + "cd\3\n" + "Skip\3MEMO\3dropped\3\n" +
                           "When\3Time_List\3"
                           "2024-01-02 03:04:05|garbage\3\n" +
                           "Rich\3rich_text\3one\ntwo\3\n" + "Who\3user_id\3CN=A/O=B\3\n";

// One field of each kind that the reader takes its own way: a capital
// keyword and one in mixed case, contents of text, empty contents, a list
// with a line break in it, a number, and an unsupported type whose
// contents are read and dropped. Every byte of it, each separator
// included, is the last one buffered at some offset.
const std::string kShortGroup = std::string("Ab\3TEXT\3cd\3\n") + "E\3Text\3\3\n" +
                                "L\3TEXT_LIST\3a|\nb\3\n" + "N\3NUMBER\3-1.5\3\n" +
                                "S\3MEMO\3x\3\n";

// The log with every byte number moved by `delta`.
std::string ShiftBytes(const std::string& log, long delta) {
  const std::string kMark = "byte number ";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = log.find(kMark, from)) != std::string::npos;) {
    std::size_t digits = at + kMark.size();
    std::size_t end = log.find_first_not_of("0123456789", digits);
    out += log.substr(from, digits - from);
    out += std::to_string(std::stol(log.substr(digits, end - digits)) + delta);
    from = end;
  }
  return out + log.substr(from);
}

// Filler fields in front of the group: kFillers TEXT fields, all but the
// last of kFillerBytes contents, each on a line of its own (the line
// count stays the same, whatever their lengths).
constexpr std::size_t kFillers = 67;
constexpr std::size_t kFillerBytes = 3900;

// A file whose `group` begins `before` bytes ahead of the end of the first
// buffer, behind the filler fields, and a second record after it.
std::string FileWithGroupAt(const std::string& group, std::size_t before) {
  const std::string head = "F\3TEXT\3";
  const std::string tail = "\3\n";
  const std::size_t overhead = kFillers * (head.size() + tail.size());
  std::string text;
  for (std::size_t i = 0; i + 1 < kFillers; ++i)
    text += head + std::string(kFillerBytes, 'x') + tail;
  text += head +
          std::string(kBufferBytes - before - overhead - (kFillers - 1) * kFillerBytes, 'y') + tail;
  return text + group + "\f\nLast\3TEXT\3z\3\n\f\n";
}

// Imports `group` with the end of the first buffer `before` bytes into it
// and checks that the run gives what `reference` (the group whole in the
// buffer, `inside` bytes before its end) gave: the same log, its byte
// numbers moved, and the same documents.
void ExpectAsReference(const Imported& got, const Imported& reference, std::size_t inside,
                       std::size_t before) {
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.log, ShiftBytes(reference.log, static_cast<long>(inside - before)));
  ASSERT_EQ(got.documents.size(), 2u);
  ASSERT_EQ(got.documents[0].size(), reference.documents[0].size());
  for (std::size_t i = kFillers; i < got.documents[0].size(); ++i)
    EXPECT_EQ(got.documents[0][i], reference.documents[0][i]);
  EXPECT_EQ(got.documents[1], reference.documents[1]);
}

TEST_F(ImportTest, EveryFieldKindAcrossTheBufferEndReadsAsWithinIt) {
  const std::size_t kInside = kShortGroup.size() + 100;
  Imported reference = Import(FileWithGroupAt(kShortGroup, kInside));
  ASSERT_EQ(reference.exit_code, 0) << reference.log;
  ASSERT_EQ(reference.documents.size(), 2u);
  EXPECT_NE(reference.log.find("Zero length field."), std::string::npos);
  EXPECT_NE(reference.log.find("Unsupported data type for field S"), std::string::npos);
  ASSERT_EQ(reference.documents[0].size(), kFillers + 4);  // MEMO is not stored
  for (std::size_t before = 0; before <= kShortGroup.size(); ++before) {
    SCOPED_TRACE("group begins " + std::to_string(before) + " bytes before the buffer end");
    ExpectAsReference(Import(FileWithGroupAt(kShortGroup, before)), reference, kInside, before);
  }
}

TEST_F(ImportTest, FieldsAcrossTheBufferEndReadAsWithinIt) {
  // The group lies whole in the first buffer.
  const std::size_t kInside = kGroup.size() + 100;
  Imported reference = Import(FileWithGroupAt(kGroup, kInside));
  ASSERT_EQ(reference.exit_code, 0) << reference.log;
  ASSERT_EQ(reference.documents.size(), 2u);
  // Its warnings: the mixed-up numbers, the empty field, the NUL byte, the
  // unsupported type and the time that is no time.
  EXPECT_NE(reference.log.find("Field Tail holds more than a number"), std::string::npos);
  EXPECT_NE(reference.log.find("Field None is not a number"), std::string::npos);
  EXPECT_NE(reference.log.find("Field List is not a number"), std::string::npos);
  EXPECT_NE(reference.log.find("Zero length field."), std::string::npos);
  EXPECT_NE(reference.log.find("Field Nul holds a NUL byte"), std::string::npos);
  EXPECT_NE(reference.log.find("Unsupported data type for field Skip"), std::string::npos);
  ASSERT_EQ(reference.documents[0].size(), kFillers + 11);  // the group: 11 items
  EXPECT_EQ(reference.documents[0][kFillers], Text(std::string(50, 'N'), "fifty"));

  // Every offset at the group's end (a separator as the last buffered
  // byte, a record end), then every fifth, at no cost of an import per
  // byte: the buffer end lands inside each of these fields at some offset
  // (every kind of field at every byte is the short group's test above).
  for (std::size_t before = 0; before <= kGroup.size(); before += before < 16 ? 1 : 5) {
    SCOPED_TRACE("group begins " + std::to_string(before) + " bytes before the buffer end");
    ExpectAsReference(Import(FileWithGroupAt(kGroup, before)), reference, kInside, before);
  }
}

}  // namespace
}  // namespace rex::testing
