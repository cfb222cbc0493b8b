// Setting bad records aside with /E=FILE and /M=N, on a local file and on the
// server: each bad record keeps its diagnostic, its bytes go to the rejects
// file as they stand, nothing of it is stored, the run goes on after it and
// ends with a warning that counts the records and exit code 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_identity.h"
#include "tests/loadrex/import_fixture.h"
#include "tests/testing/diagnostics.h"

namespace rex::testing {
namespace {

namespace fs = std::filesystem;

class RejectsTest : public ImportOnBackend {
 protected:
  // Imports `text` with /E= naming a file in the run's folder.
  Imported ImportRejecting(const std::string& text, std::vector<std::string> options = {}) {
    options.insert(options.begin(), "/E=" + RejectsPath(imports_ + 1));
    return Import(text, options);
  }
  std::string RejectsPath(int import) const {
    return dir_.File("import" + std::to_string(import) + "/rejects.txt");
  }
  std::string Rejects() const { return ReadFile(RejectsPath(imports_)); }
  bool RejectsExist() const { return fs::exists(RejectsPath(imports_)); }
  std::string Counted(int stored, int rejected) const {
    return std::to_string(stored) + (stored == 1 ? " record is" : " records are") + " stored and " +
           std::to_string(rejected) + " rejected into " + RejectsPath(imports_) + ".";
  }
};

const std::string kGood1 = "a\3TEXT\3one\3\r\n\f\r\n";
const std::string kGood2 = "b\3TEXT\3two\3\n\f\n";
const Document kDoc1 = {Text("a", "one")};
const Document kDoc2 = {Text("b", "two")};

// One bad record between two good ones: the diagnostic is today's, the
// record's bytes from its first byte to the end of its separator's line go
// to the file unchanged (CR LF, LF alone and lone CR line ends as they
// stand), and the good records around it are stored.
TEST_P(RejectsTest, BadRecordIsSetAsideAsItStands) {
  const struct {
    const char* id;
    std::string bad;  // the record set aside
  } cases[] = {
      {"illegal name byte", "bad name\3TEXT\3x\3\r\n\f\r\n"},
      {"name too long", std::string(51, 'n') + "\3TEXT\3x\3\r\n\f\r\n"},
      // The last field's separator is missing: the record ends at the
      // record separator that the contents ran into.
      {"end of record in contents", "c\3TEXT\3x\r\n\f\r\n"},
      {"extra bytes after a field", "c\3TEXT\3x\3 y\n\f\n"},
      {"end of record in a keyword", "c\3TE\fXT\3x\3\n\f\n"},
      // A line break inside a name: the record separator on the next line
      // still ends the record.
      {"line break in a name", "na\nme\3TEXT\3x\3\n\f\n"},
      {"lone CR line ends", "c\3TEXT\3x\3\rd\3TE XT\3y\3\r\f\r"},
      // A record separator inside a line does not end the record.
      {"separator inside a line", "c\3TEXT\3x\3\f\nd\3TEXT\3y\3\n\f\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string text = kGood1 + c.bad + kGood2;
    Imported today = Import(text);  // without /E=: the run ends at the bad record
    ASSERT_EQ(today.exit_code, 1);
    ASSERT_EQ(today.documents, (std::vector<Document>{kDoc1}));
    Imported run = ImportRejecting(text);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(Rejects(), c.bad);
    EXPECT_EQ(run.documents, (std::vector<Document>{kDoc1, kDoc2}));
    EXPECT_EQ(run.log.substr(0, today.log.size()), today.log);
    EXPECT_NE(run.log.find("WARNING: " + Counted(2, 1) + " \r\n"), std::string::npos) << run.log;
    EXPECT_TRUE(WholeDiagnostics(run.log)) << run.log;
  }
}

// Every bad record of a text is set aside in one run, and the rejects file,
// once mended, imports as it stands.
TEST_P(RejectsTest, RejectsFileImportsOnceMended) {
  const std::string bad1 = "x y\3TEXT\3first\3\r\n\f\r\n";
  const std::string bad2 = "z\3TEXT\3second\r\n\f\r\n";
  Imported run = ImportRejecting(bad1 + kGood1 + bad2 + bad2 + kGood2);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.documents, (std::vector<Document>{kDoc1, kDoc2}));
  EXPECT_EQ(Rejects(), bad1 + bad2 + bad2);
  EXPECT_NE(run.log.find(Counted(2, 3)), std::string::npos) << run.log;

  std::string mended = Rejects();
  mended.replace(mended.find("x y"), 3, "xy");
  for (std::size_t at; (at = mended.find("second\r")) != std::string::npos;)
    mended.replace(at, 7, "second\3\r");
  Imported again = Import(mended);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.log, "");
  EXPECT_EQ(again.documents.size(), 3u);
}

// Nothing to set aside: no rejects file, the log and exit code of a run
// without /E=. An existing rejects file is appended to.
TEST_P(RejectsTest, FileIsMadeOnlyForARejectedRecord) {
  Imported clean = ImportRejecting(kGood1 + kGood2);
  EXPECT_EQ(clean.exit_code, 0);
  EXPECT_EQ(clean.log, "");
  EXPECT_FALSE(RejectsExist());

  const std::string bad = "q q\3TEXT\3x\3\n\f\n";
  std::string run_dir = dir_.File("import" + std::to_string(imports_ + 1));
  fs::create_directory(run_dir);
  WriteFile(run_dir + "/rejects.txt", "earlier\n");
  Imported run = ImportRejecting(kGood1 + bad);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Rejects(), "earlier\n" + bad);
}

// /M=N: the (N+1)th bad record ends the run as an ERROR does without /E=,
// and is not set aside; the records before it stay stored.
TEST_P(RejectsTest, LimitEndsTheRunAtTheNextBadRecord) {
  const std::string bad = "q q\3TEXT\3x\3\n\f\n";
  const struct {
    std::string limit;
    int rejected;
    std::size_t stored;
  } cases[] = {{"0", 0, 1}, {"1", 1, 1}, {"2", 2, 2}, {"3", 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("/M=" + c.limit);
    Imported run = ImportRejecting(kGood1 + bad + bad + kGood2, {"/M=" + c.limit});
    EXPECT_EQ(run.exit_code, 1);
    std::string set_aside;
    for (int i = 0; i < c.rejected; ++i) set_aside += bad;
    EXPECT_EQ(RejectsExist() ? Rejects() : "", set_aside);
    EXPECT_EQ(run.documents.size(), c.stored);
    bool limited = c.limit != "3" && c.limit != "2";
    const char* were = c.limit == "1" ? " record was" : " records were";
    EXPECT_EQ(run.log.find("More than " + c.limit + were +
                           " rejected; the import ends at "
                           "this one (/M=" +
                           c.limit + ").") != std::string::npos,
              limited)
        << run.log;
    EXPECT_EQ(run.log.find("WARNING: " + Counted(static_cast<int>(c.stored), c.rejected)) !=
                  std::string::npos,
              c.rejected > 0)
        << run.log;
  }
}

// What leaves no record boundary ends the run as today, with nothing set
// aside: the text ends inside the bad record. Warnings reject nothing.
TEST_P(RejectsTest, NoBoundaryEndsTheRunAndWarningsRejectNothing) {
  Imported cut = ImportRejecting(kGood1 + "q q\3TEXT\3x\3\n");
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_EQ(cut.log, Error("Illegal character in field name.", 3, 17));
  EXPECT_FALSE(RejectsExist());
  EXPECT_EQ(cut.documents, (std::vector<Document>{kDoc1}));

  Imported warned = ImportRejecting(kGood1 + "n\3NUMBER\3abc\3\n\f\n" + "t\3TIME\3soon\3\n\f\n");
  EXPECT_EQ(warned.exit_code, 0);
  EXPECT_FALSE(RejectsExist());
  EXPECT_EQ(warned.documents.size(), 3u);
}

// With /A=1 a run that ends in an ERROR keeps nothing: the closing words
// count no record as stored, though records were read whole before the end.
TEST_P(RejectsTest, AllOrNothingThatFailsCountsNothingStored) {
  Imported failed =
      ImportRejecting(kGood1 + "x y\3TEXT\3bad\3\r\n\f\r\n" + kGood2 + "c\3TEXT\3x\3\n", {"/A=1"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.log.find("\r\nWARNING: " + Counted(0, 1) + " \r\n"), std::string::npos)
      << failed.log;
  EXPECT_EQ(Rejects(), "x y\3TEXT\3bad\3\r\n\f\r\n");
  EXPECT_TRUE(failed.documents.empty());
}

// A bad record longer than the reader's buffer, with CR LF pairs split
// across its refills: set aside byte for byte. A byte order mark before a
// bad first record is no part of it.
TEST_P(RejectsTest, LongRecordsAndByteOrderMark) {
  std::string long_bad;
  for (int i = 0; long_bad.size() < 700 * 1024; ++i)
    long_bad += "f" + std::to_string(i) + "\3TEXT\3" + std::string(i % 97, 'v') + "\3\r\n";
  long_bad += "bad name\3TEXT\3x\3\r\n\f\r\n";
  Imported run = ImportRejecting(kGood1 + long_bad + kGood2);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Rejects() == long_bad) << Rejects().size() << " bytes, not " << long_bad.size();
  EXPECT_EQ(run.documents, (std::vector<Document>{kDoc1, kDoc2}));

  const std::string bad = "q q\3TEXT\3x\3\r\n\f\r\n";
  Imported marked = ImportRejecting("\xEF\xBB\xBF" + bad + kGood2);
  EXPECT_EQ(Rejects(), bad);
  EXPECT_EQ(marked.documents, (std::vector<Document>{kDoc2}));
}

// A bad record whose CR LF pairs are split by every refill of the reader
// (a CR as the last byte of each 256 KiB read, and of each 64 KiB read from
// a full pipe): set aside byte for byte, from a file and from a pipe.
TEST_P(RejectsTest, LineEndsSplitByReads) {
  // kGood1 is 16 bytes; the bad record's first line 18 and the next 15, so
  // that every CR of the 16-byte lines after them stands at an offset of 15
  // modulo 16, such as 262143 and 65535.
  ASSERT_EQ(kGood1.size(), 16u);
  std::string bad = "bad name\3TEXT\3x\3\r\n" + std::string(13, 'y') + "\r\n";
  while (bad.size() < 600 * 1024) bad += std::string(14, 'y') + "\r\n";
  bad += "\f\r\n";
  const std::string text = kGood1 + bad + kGood2;
  ASSERT_EQ(text[262143], '\r');
  ASSERT_EQ(text[65535], '\r');
  Imported run = ImportRejecting(text);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Rejects() == bad) << Rejects().size() << " bytes, not " << bad.size();
  EXPECT_EQ(run.documents, (std::vector<Document>{kDoc1, kDoc2}));

  std::string run_dir = dir_.File("piped");
  fs::create_directory(run_dir);
  std::vector<std::string> args = place_.Args("piped.kvd");
  args.insert(args.end(), {"/T=/dev/stdin", "/L=run.log", "/E=rejects.txt"});
  ProgramResult piped = RunProgramWithPipes("loadrex", args, text, run_dir);
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_TRUE(ReadFile(run_dir + "/rejects.txt") == bad);
  EXPECT_EQ(ReadDocuments(place_.Path("piped.kvd")), (std::vector<Document>{kDoc1, kDoc2}));
}

INSTANTIATE_TEST_SUITE_P(Backends, RejectsTest, REX_BACKENDS);

// The rejects file is guarded as the log is: it may not name the text file,
// the log or the database, nor any existing database. The run then ends
// before it reads anything.
class RejectsGuardTest : public ImportTest {};

// Text without a record boundary after a bad record (a wrong record
// separator, say) is not kept in memory without end: past 64 MiB the run
// ends, with nothing set aside.
TEST_F(RejectsGuardTest, RecordTooLongToSetAside) {
  std::string text = "q q\3TEXT\3x\3\n";
  const std::string line = std::string(1000, 'y') + "\n";
  while (text.size() < 65 * 1024 * 1024) text += line;
  text += "\f\na\3TEXT\3one\3\n\f\n";
  WriteFile(dir_.File("in.txt"), text);
  ProgramRun run =
      RunLoadrex({"/T=in.txt", "/D=db.kvd", "/L=run.log", "/E=rejects.txt"}, dir_.path().string());
  EXPECT_EQ(run.exit_code, 1);
  std::string log = ReadFile(dir_.File("run.log"));
  EXPECT_EQ(log.substr(0, log.find("\r\n", 3)), "\r\nERROR: Illegal character in field name. ");
  EXPECT_NE(log.find("ERROR: The record is too long to set aside; the import ends here."),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(dir_.File("rejects.txt")));
  EXPECT_EQ(ReadDocuments(dir_.File("db.kvd")), std::vector<Document>{});
}

TEST_F(RejectsGuardTest, RejectsFileMayNotNameTheRunsFiles) {
  const std::string text = "q q\3TEXT\3x\3\n\f\n";
  WriteFile(dir_.File("in.txt"), text);
  RunLoadrex({"/T=in.txt", "/D=other.kvd", "/L=x.log"}, dir_.path().string());
  ASSERT_TRUE(IsDatabaseFile(dir_.File("other.kvd").c_str()));
  for (std::string rejects : {"in.txt", "run.log", "db.kvd", "other.kvd", "./in.txt"}) {
    SCOPED_TRACE(rejects);
    fs::remove(dir_.File("db.kvd"));
    if (rejects == "db.kvd") fs::copy_file(dir_.File("other.kvd"), dir_.File("db.kvd"));
    std::string before = ReadFile(dir_.File(rejects));
    ProgramRun run =
        RunLoadrex({"/T=in.txt", "/D=db.kvd", "/L=run.log", "/E=" + rejects}, dir_.path().string());
    EXPECT_EQ(run.exit_code, 1);
    if (rejects != "run.log") {
      EXPECT_EQ(ReadFile(dir_.File(rejects)), before);
    }
    EXPECT_EQ(ReadFile(dir_.File("run.log")),
              Error("The rejects file may not be the text file, the database or the log.", 0, 0));
    EXPECT_EQ(ReadFile(dir_.File("in.txt")), text);
  }
}

}  // namespace
}  // namespace rex::testing
