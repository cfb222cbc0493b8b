// Inputs that once made the real dumprex run for ever or without bound in
// memory (a damaged database file, a formula whose work grows without
// limit): every run ends, with bounded output, exit code 1 and the cause in
// the log before "Problem during KVDSearch.", the last entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/api.h"
#include "tests/dumprex/database_builder.h"
#include "tests/testing/diagnostics.h"
#include "tests/testing/documents.h"
#include "tests/testing/files.h"
#include "tests/testing/program.h"

namespace rex {
namespace {

using testing::Field;
using testing::ReadFile;
using testing::StatusText;
using testing::TempDir;

// Bytes a serial type of the file's records takes in the record's data.
std::size_t SerialSize(std::uint64_t type) {
  static constexpr std::size_t kSizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  if (type < 10) return kSizes[type];
  return type >= 12 ? (type - 12) / 2 : 0;
}

// Reads the varint at `at` (at most 9 bytes), moving `at` past it.
bool Varint(const std::string& file, std::size_t& at, std::uint64_t* value) {
  *value = 0;
  for (int i = 0; i < 9 && at < file.size(); ++i) {
    auto b = static_cast<std::uint8_t>(file[at++]);
    if (i == 8) {
      *value = (*value << 8) | b;
      return true;
    }
    *value = (*value << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// The offset of the one-byte row identifier `id` of the stored row whose
// body (of `body_size` bytes) starts at `body_at`: the identifier is followed
// by the record header (its length, then the serial types of id, created,
// modified and body), then the two times, then the body. npos if not found.
std::size_t FindRowId(const std::string& file, std::size_t body_at, std::size_t body_size,
                      std::uint8_t id) {
  for (std::size_t p = body_at > 40 ? body_at - 40 : 0; p < body_at; ++p) {
    if (static_cast<std::uint8_t>(file[p]) != id) continue;
    std::size_t at = p + 1;
    std::uint64_t header = 0, types[4];
    if (!Varint(file, at, &header)) continue;
    std::size_t header_end = p + 1 + header;
    bool ok = true;
    for (auto& t : types) ok = ok && Varint(file, at, &t);
    if (!ok || at != header_end || types[0] != 0 || types[3] != 12 + 2 * body_size) continue;
    if (header_end + SerialSize(types[1]) + SerialSize(types[2]) == body_at) return p;
  }
  return std::string::npos;
}

// Three documents; one byte of the table's b-tree changed so that the
// second one's identifier reads 32: the identifiers no longer rise in a
// scan, and a scan that trusted them read the same rows for ever.
TEST(BoundedRuns, IdentifierThatDoesNotRiseEndsTheRun) {
  TempDir dir;
  std::string db = dir.File("d.kvd");
  testing::MakeDatabase(db, {{Field("Subject", "TEXT", "first-document")},
                             {Field("Subject", "TEXT", "second-document")},
                             {Field("Subject", "TEXT", "third-document")}});
  std::string file = ReadFile(db);
  const std::string value = "second-document";
  std::size_t value_at = file.find(value);
  ASSERT_NE(value_at, std::string::npos);
  ASSERT_EQ(file.find(value, value_at + 1), std::string::npos);
  // The body: flags (2), name length (1), "Subject", value length (2),
  // type (2), the value.
  std::size_t body_size = 3 + 7 + 4 + value.size();
  std::size_t id_at = FindRowId(file, value_at - (3 + 7 + 4), body_size, 2);
  ASSERT_NE(id_at, std::string::npos);
  file[id_at] = 32;
  testing::WriteFile(db, file);

  std::string text = dir.File("out.txt"), log = dir.File("out.log");
  testing::ProgramResult run =
      testing::RunProgram("dumprex", {"/D=" + db, "/T=" + text, "/L=" + log}, "", 10);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_LT(ReadFile(text).size(), 1000u);
  std::string written = ReadFile(log);
  EXPECT_TRUE(testing::WholeDiagnostics(written)) << written;
  std::size_t cause = written.find("\r\nERROR: " + StatusText(kStatusDatabaseCorrupt) + " \r\n");
  std::size_t problem = written.find("\r\nERROR: Problem during KVDSearch. \r\n");
  ASSERT_NE(cause, std::string::npos) << written;
  ASSERT_NE(problem, std::string::npos) << written;
  EXPECT_LT(cause, problem);
  EXPECT_EQ(written.find("\r\n", written.find("\r\n", problem + 2) + 2) + 2, written.size())
      << "Problem during KVDSearch. is the last entry";
}

// Two joins of a 6001-entry list compared pair by pair: 5.2e9 pairs.
TEST(BoundedRuns, FormulaTooCostlyForADocumentIsLogged) {
  TempDir dir;
  std::string db = dir.File("d.kvd");
  testing::MakeDatabase(
      db, {{Field("T", "TEXT", "small")}, {Field("T", "TEXT_LIST", std::string(6000, '|'))}});
  std::string text = dir.File("out.txt"), log = dir.File("out.log");
  const std::string formula = "/F=(T:T:T:T:T:T:T:T:T:T:T:T) != (T:T:T:T:T:T:T:T:T:T:T:T)";
  testing::ProgramResult run =
      testing::RunProgram("dumprex", {"/D=" + db, "/T=" + text, "/L=" + log, formula}, "", 10);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadFile(text), "");  // the first document is not selected
  EXPECT_EQ(ReadFile(log),
            testing::Diagnostic("ERROR",
                                "The formula is too costly for document 2: it needs more than "
                                "100000000 pairs of elements compared",
                                1, 1) +
                testing::Diagnostic("ERROR", "Problem during KVDSearch.", 1, 1));
}

}  // namespace
}  // namespace rex
