// The details that the /V=1 summary adds: the file that failed and why,
// the ignored arguments, and where they go in each shape of line.
#include "core/run_details.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/testing/files.h"

namespace rex {
namespace {

class RunDetails : public ::testing::Test {
 protected:
  void SetUp() override { ClearRunDetails(); }
  void TearDown() override { ClearRunDetails(); }
  testing::TempDir dir_;
};

TEST_F(RunDetails, NothingReportedLeavesTheLine) {
  EXPECT_EQ(WithRunDetails("loadrex: 1 record read, 0.01 s"), "loadrex: 1 record read, 0.01 s");
  EXPECT_EQ(WithRunDetails("nothing was done."), "nothing was done.");
}

TEST_F(RunDetails, TheFirstFailureAndItsReason) {
  ReportFileFailure("data.txt", ENOENT);
  ReportFileFailure("other.txt", EACCES);  // after the first: not the cause
  EXPECT_EQ(WithRunDetails("s"), "s; data.txt: No such file or directory");
  EXPECT_EQ(WithRunDetails("done."), "done; data.txt: No such file or directory.");
}

// A failure that left no errno: the name is looked at again.
TEST_F(RunDetails, ReasonsWithoutErrno) {
  std::filesystem::create_directory(dir_.File("folder"));
  testing::WriteFile(dir_.File("plain"), "x");
  struct {
    std::string name;
    int error;
    std::string reason;
  } cases[] = {
      {dir_.File("folder"), 0, "Is a directory"},
      {dir_.File("absent"), 0, "No such file or directory"},
      {dir_.File("plain"), 0, "not a file that can be used here"},
      {"", 0, "No such file or directory"},
      {dir_.File("plain"), kSameFileAsAnother, "the same file as another file of the run"},
  };
  for (const auto& c : cases) {
    ClearRunDetails();
    ReportFileFailure(c.name.c_str(), c.error);
    std::string shown = c.name.empty() ? "(empty name)" : c.name;
    EXPECT_EQ(WithRunDetails("x"), "x; " + shown + ": " + c.reason) << c.name;
  }
}

TEST_F(RunDetails, DatabaseFailures) {
  ReportDatabaseFailure("mine.kvd", kStatusDatabaseNotFound);
  EXPECT_EQ(WithRunDetails("x"), "x; mine.kvd: No such file or directory");
  ClearRunDetails();
  ASSERT_EQ(InitClient(), 0);
  char text[256];
  LoadStatusText(0, kStatusDatabaseCorrupt, text, sizeof text);
  ReportDatabaseFailure("bad.kvd", kStatusDatabaseCorrupt);
  EXPECT_EQ(WithRunDetails("x"), "x; bad.kvd: " + std::string(text));
  TermClient();
}

// A database that could not be opened or created: the file and its folder
// are looked at for the system's reason; where they show none, the status
// text stands.
TEST_F(RunDetails, DatabaseThatCannotBeOpened) {
  std::filesystem::create_directory(dir_.File("folder"));
  testing::WriteFile(dir_.File("plain"), "x");
  ASSERT_EQ(InitClient(), 0);
  char text[256];
  LoadStatusText(0, kStatusCannotOpen, text, sizeof text);
  struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {dir_.File("folder"), "Is a directory"},
      {dir_.File("absent/x.kvd"), "No such file or directory"},
      {dir_.File("plain/x.kvd"), "Not a directory"},
      {dir_.File("plain"), text},
      {dir_.File("new.kvd"), text},
  };
  for (const auto& c : cases) {
    ClearRunDetails();
    ReportDatabaseFailure(c.name.c_str(), kStatusCannotOpen);
    EXPECT_EQ(WithRunDetails("x"), "x; " + c.name + ": " + c.reason) << c.name;
  }
  TermClient();
}

TEST_F(RunDetails, IgnoredArgumentsAfterTheFailure) {
  ReportIgnoredArguments({"/d=mine.kvd", "", "a b"});
  EXPECT_EQ(WithRunDetails("x"), "x; ignored (no such option): /d=mine.kvd, \"\", a b");
  ReportFileFailure("t.txt", EACCES);
  EXPECT_EQ(WithRunDetails("done."),
            "done; t.txt: Permission denied; ignored (no such option): /d=mine.kvd, \"\", a b.");
}

}  // namespace
}  // namespace rex
