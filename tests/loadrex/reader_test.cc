// The record reader through the program: record and field structure, every
// reader message with its severity and position, the warnings, and which
// documents end up stored.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/loadrex/import_fixture.h"

namespace rex::testing {
namespace {

using Docs = std::vector<Document>;

// One input and all that its import must leave behind. The input is a std::string, so that it can
// hold NUL bytes, while id only points at text that must outlive the case.
struct ReaderCase {
  const char* id;
  std::string input;
  // 0 also for a run that logs warnings; 1 in the cases whose log ends in an ERROR.
  int exit_code;
  // The complete expected log, diagnostics joined in the order they are met, and empty for a run
  // with nothing to report.
  std::string log;
  // In input order. A run that fails still lists the records completed before the failure, since
  // those stay stored.
  Docs documents;
};

// What a record made of kXField alone is stored as.
const Document kX = {Text("a", "x")};

// Imports each case's input and compares exit code, log bytes, stored
// documents, and that nothing was printed.
class ReaderTest : public ImportOnBackend {
 protected:
  // Uses EXPECT throughout, so a mismatch in one case does not keep the later ones from running;
  // the trace names the case that failed.
  void CheckCases(const std::vector<ReaderCase>& cases) {
    for (const ReaderCase& c : cases) {
      SCOPED_TRACE(c.id);
      Imported got = Import(c.input);
      EXPECT_EQ(got.exit_code, c.exit_code);
      // Compares the whole log, so a diagnostic that is extra, missing, out of order or at another
      // position fails the case.
      EXPECT_EQ(got.log, c.log);
      EXPECT_EQ(got.documents, c.documents);
      EXPECT_EQ(got.printed, "");
    }
  }
};
// Runs each TEST_P of this suite once for every parameter that REX_BACKENDS supplies, so the
// expectations below must hold on all of them alike.
INSTANTIATE_TEST_SUITE_P(Backends, ReaderTest, REX_BACKENDS);

// Expected positions are counted from this length: after it a line break is byte 10 and a record
// separator byte 11. It carries no line end, so that each case can choose its own.
const std::string kXField = "a\3TEXT\3x\3";  // 9 bytes

// A record is stored once its separator is met, even if bytes after it on the same line end the
// run. A record without fields only warns and stores nothing. End of file is an error once a field
// has been kept, but not when the fields so far were all skipped as unsupported.
TEST_P(ReaderTest, RecordStructure) {
  // Warning and Error take a line and a byte position, both counted from 1 over the whole input.
  // The byte is one past the last byte read, and CR LF counts as one: a blank as the very first
  // byte is reported at 2. Line breaks inside contents are stored as NUL bytes, hence the explicit
  // length of 6 for the expected text.
  const std::vector<ReaderCase> cases = {
      {"empty file", "", 0, "", {}},
      {"line breaks only", "\n\r\n\r\r\n\n", 0, "", {}},
      {"one record", kXField + "\r\n\f\r\n", 0, "", {kX}},
      {"lone LF line ends", kXField + "\n\f\n", 0, "", {kX}},
      {"lone CR line ends", kXField + "\r\f\r", 0, "", {kX}},
      {"no line break after the last separator", kXField + "\n\f", 0, "", {kX}},
      {"Ctrl-Z ends the file",
       kXField + "\n\f\n\x1a"
                 "b\3TEXT\3y\3\n",
       0,
       "",
       {kX}},
      {"empty lines anywhere",
       "\n\n\r\n" + kXField + "\n\n\r\n\nb\3TEXT\3y\3\r\n\n\f\n\n\n" + kXField + "\n\f\n\n",
       0,
       "",
       {{Text("a", "x"), Text("b", "y")}, kX}},
      {"multi-line contents",
       "a\3TEXT\3x\r\ny\n\nz\3\r\n\f\r\n",
       0,
       "",
       {{Text("a", std::string("x\0y\0\0z", 6))}}},
      {"name with high bytes", "n\xe9\xff!~\3TEXT\3x\3\n\f\n", 0, "", {{Text("n\xe9\xff!~", "x")}}},
      {"keyword in any case", "a\3tExT\3x\3\n\f\n", 0, "", {kX}},
      {"contents keep blanks, controls, separators of lists",
       "a\3TEXT\3 \t|\x01\x7f\xfe \3\n\f\n",
       0,
       "",
       {{Text("a", " \t|\x01\x7f\xfe ")}}},
      {"record separator first",
       "\f\n",
       0,
       Warning("An input record contains no fields.", 1, 2),
       {}},
      {"two record separators on consecutive lines",
       kXField + "\n\f\n\f\n",
       0,
       Warning("An input record contains no fields.", 3, 14),
       {kX}},
      {"two record separators on one line",
       kXField + "\n\f\f\n",
       1,
       Error("Extra characters after valid line of input.", 2, 13),
       {kX}},
      {"bytes after a field",
       kXField + "y\n\f\n",
       1,
       Error("Extra characters after valid line of input.", 1, 11),
       {}},
      {"bytes after the record separator",
       kXField + "\n\f \n",
       1,
       Error("Extra characters after valid line of input.", 2, 13),
       {kX}},
      {"blank before the name",
       " " + kXField + "\n\f\n",
       1,
       Error("Illegal character in field name.", 1, 2),
       {}},
      {"end of file within a record",
       kXField + "\n",
       1,
       Error("Unexpected end of file within record.", 2, 11),
       {}},
      {"end of file after skipped fields only",
       "a\3MEMO\3x\3\n",
       0,
       Warning("Unsupported data type for field a, not written to output.", 1, 10),
       {}},
      {"record of unsupported fields",
       "a\3MEMO\3x\3\nb\3BLOB\3y\3\n\f\n" + kXField + "\n\f\n",
       0,
       Warning("Unsupported data type for field a, not written to output.", 1, 10) +
           Warning("Unsupported data type for field b, not written to output.", 2, 20) +
           Warning("An input record contains no fields.", 3, 22),
       {kX}},
      {"unsupported field among others",
       kXField + "\nb\3blob\3y\3\nc\3TEXT\3z\3\n\f\n",
       0,
       Warning("Unsupported data type for field b, not written to output.", 2, 20),
       {{Text("a", "x"), Text("c", "z")}}},
  };
  CheckCases(cases);
}

// Syntax errors end the run at the byte that shows them, while empty contents and a NUL only warn,
// after the closing separator. The input with a NUL gives its length, 14, because a plain literal
// would be cut at that byte.
TEST_P(ReaderTest, FieldMessages) {
  // The longest name and keyword accepted; the cases add one byte to go over. The parentheses
  // matter, as braces would make a string of two characters.
  const std::string n50(50, 'n'), k20(20, 'K');
  const std::vector<ReaderCase> cases = {
      {"name of 50 bytes", n50 + "\3TEXT\3x\3\n\f\n", 0, "", {{Text(n50, "x")}}},
      {"name of 51 bytes", n50 + "n\3TEXT\3x\3\n\f\n", 1, Error("Field name too long.", 1, 52), {}},
      {"keyword of 20 bytes",
       "a\3" + k20 + "\3x\3\n\f\n",
       0,
       Warning("Unsupported data type for field a, not written to output.", 1, 26) +
           Warning("An input record contains no fields.", 2, 28),
       {}},
      {"keyword of 21 bytes",
       "a\3" + k20 + "K\3x\3\n\f\n",
       1,
       Error("Field type too long.", 1, 24),
       {}},
      {"zero length name", "\3TEXT\3x\3\n\f\n", 1, Error("Zero length field name.", 1, 2), {}},
      {"zero length keyword", "a\3\3x\3\n\f\n", 1, Error("Zero length field type.", 1, 4), {}},
      {"end of file in name", "abc", 1, Error("End-of-file in field name.", 1, 4), {}},
      {"end of file in keyword", "a\3TE", 1, Error("End-of-file in field type.", 1, 5), {}},
      {"end of file in contents",
       "a\3TEXT\3xy",
       1,
       Error("End-of-file in field contents.", 1, 10),
       {}},
      {"end of file in contents over lines",
       "a\3TEXT\3x\r\ny\r\n",
       1,
       Error("End-of-file in field contents.", 3, 12),
       {}},
      {"record separator in name", "ab\f\n", 1, Error("End-of-record in field name.", 1, 4), {}},
      {"record separator in keyword",
       "a\3T\f\n",
       1,
       Error("End-of-record in field type.", 1, 5),
       {}},
      {"record separator in contents",
       "a\3TEXT\3x\fy\3\n\f\n",
       1,
       Error("End-of-record in field contents.", 1, 10),
       {}},
      {"blank in keyword",
       "a\3TE XT\3x\3\n\f\n",
       1,
       Error("Illegal character in type string.", 1, 6),
       {}},
      {"line break before keyword",
       "a\3\r\nTEXT\3x\3\n\f\n",
       1,
       Error("Illegal character in type string.", 2, 4),
       {}},
      {"byte 127 in name",
       "a\x7f\3TEXT\3x\3\n\f\n",
       1,
       Error("Illegal character in field name.", 1, 3),
       {}},
      {"zero length contents",
       "a\3TEXT\3\3\n\f\n",
       0,
       Warning("Zero length field.", 1, 9),
       {{Text("a", "")}}},
      {"NUL in contents",
       std::string("a\3TEXT\3x\0y\3\n\f\n", 14),
       0,
       Warning("Field a holds a NUL byte; its contents end there.", 1, 12),
       {{Text("a", "x")}}},
      {"a failure in the third record",
       kXField + "\n\f\nb\3TEXT\3y\3\n\f\n\n c\3TEXT\3z\3\n\f\n" + kXField + "\n\f\n",
       1,
       Error("Illegal character in field name.", 6, 27),
       {kX, {Text("b", "y")}}},
  };
  CheckCases(cases);
}

// A name ends at its first byte that cannot stand in one, wherever that
// falls among the bytes that are tested at a time: the field separator ends
// it, a blank, byte 127 or the record separator is reported there.
TEST_P(ReaderTest, NameEndsAtItsFirstStopByte) {
  // The separator row shows that the same name is accepted when it ends properly; each other row
  // must give its own message.
  struct Stop {
    char byte;
    const char* error;  // nullptr: the name is read
  } const stops[] = {{'\3', nullptr},
                     {' ', "Illegal character in field name."},
                     {'\x7f', "Illegal character in field name."},
                     {'\f', "End-of-record in field name."}};
  // The cases keep pointers into these strings. A deque leaves its elements in place as it grows
  // at the end; a vector could move them and leave earlier ids dangling.
  std::deque<std::string> ids;
  std::vector<ReaderCase> cases;
  // Lengths on both sides of 16, and near 32, move the stop byte across those offsets. At 50, the
  // longest name allowed, the stop byte is the 51st and must still be reported as itself, not as a
  // name too long.
  for (int length : {1, 2, 7, 14, 15, 16, 17, 31, 50}) {
    std::string name;
    // Changing letters make a lost, repeated or shifted byte show up in the stored name, which a
    // run of one letter could hide.
    for (int i = 0; i < length; ++i) name.push_back(static_cast<char>('a' + i % 26));
    for (const Stop& stop : stops) {
      ids.push_back("length " + std::to_string(length) + ", stop " +
                    std::to_string(static_cast<unsigned char>(stop.byte)));
      std::string input = name + stop.byte + "TEXT\3x\3\n\f\n";
      // The name fills bytes 1 to length and the stop byte follows, so the position one past it is
      // length + 2: 18 for a name of 16 bytes.
      if (stop.error == nullptr)
        cases.push_back({ids.back().c_str(), input, 0, "", {{Text(name, "x")}}});
      else
        cases.push_back({ids.back().c_str(), input, 1, Error(stop.error, 1, length + 2), {}});
    }
  }
  CheckCases(cases);
}

// Contents end at the field separator and are refused at a record
// separator, wherever either falls among the bytes tested at a time.
TEST_P(ReaderTest, ContentsEndAtTheirFirstSeparator) {
  // A deque for the same reason as above: the cases point into its strings.
  std::deque<std::string> ids;
  std::vector<ReaderCase> cases;
  // Zero, then lengths on either side of 16 and 32. The contents start at byte 8 of the input,
  // after the name, the keyword and their separators.
  for (int length : {0, 1, 15, 16, 17, 31, 32, 33, 47}) {
    std::string run;
    for (int i = 0; i < length; ++i) run.push_back(static_cast<char>('a' + i % 26));
    ids.push_back("field separator after " + std::to_string(length));
    // The z after the closing separator must be refused, which proves that the contents ended at
    // the first separator and not at the second. With 16 bytes of contents the separator is byte
    // 24 and z byte 25, reported at 26, which is length + 10.
    cases.push_back({ids.back().c_str(),
                     "a\3TEXT\3" + run + "\3z\3\n\f\n",
                     1,
                     (length == 0 ? Warning("Zero length field.", 1, 9) : "") +
                         Error("Extra characters after valid line of input.", 1, length + 10),
                     {}});
    ids.push_back("record separator after " + std::to_string(length));
    // The record separator itself is refused, one byte earlier than the z above: with 16 bytes of
    // contents it is byte 24, reported at 25. At length 0 no zero length warning comes first,
    // because the contents never reach their closing separator.
    cases.push_back({ids.back().c_str(),
                     "a\3TEXT\3" + run + "\fy\3\n\f\n",
                     1,
                     Error("End-of-record in field contents.", 1, length + 9),
                     {}});
  }
  CheckCases(cases);
}

}  // namespace
}  // namespace rex::testing
