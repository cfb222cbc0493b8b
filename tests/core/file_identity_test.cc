// The file guard's second look: a file that the name check let through is
// checked again by its open descriptor before it is emptied, so that a name
// changed between the check and the open (a link to the database swapped
// in) empties nothing.
#include "core/file_identity.h"

#include "core/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/testing/files.h"

namespace rex {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::string kHeader("SQLite format 3\0 and pages", 26);

TEST(FileGuard, NameChangedAfterTheCheckEmptiesNothing) {
  struct Case {
    const char* why;
    std::function<void(const TempDir&)> swap;  // done after the check
    bool opened;
  } cases[] = {
      {"a hard link to the database",
       [](const TempDir& d) { ::link(d.File("db.kvd").c_str(), d.File("run.log").c_str()); },
       false},
      {"a symbolic link to the database",
       [](const TempDir& d) { ::symlink("db.kvd", d.File("run.log").c_str()); }, false},
      {"a link to the text file",
       [](const TempDir& d) { ::symlink("in.txt", d.File("run.log").c_str()); }, false},
      {"another database",
       [](const TempDir& d) { WriteFile(d.File("run.log"), kHeader + " of another"); }, false},
      {"a file of its own", [](const TempDir& d) { WriteFile(d.File("run.log"), "old log"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    WriteFile(dir.File("db.kvd"), kHeader);
    WriteFile(dir.File("in.txt"), "input");
    const std::string log = dir.File("run.log");
    RunFiles files(dir.File("db.kvd").c_str(),
                   {{log.c_str(), true}, {dir.File("in.txt").c_str(), false}});
    ASSERT_EQ(files.FirstClash(), -1);
    c.swap(dir);
    const std::string before = ReadFile(log);
    int fd = OpenToOverwrite(log.c_str(), &files, 0);
    EXPECT_EQ(fd >= 0, c.opened);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(ReadFile(log), c.opened ? "" : before);
    EXPECT_EQ(ReadFile(dir.File("db.kvd")), kHeader);
    EXPECT_EQ(ReadFile(dir.File("in.txt")), "input");
  }
}

// A text file written beside its name and renamed over it: the name (or the
// link it is) changed after the check must not make the rename replace the
// database, its side file or the log.
TEST(FileGuard, NameChangedAfterTheCheckReplacesNoRunFile) {
  struct Case {
    const char* why;
    std::function<void(const TempDir&)> swap;  // done after the check
    bool opened;
  } cases[] = {
      {"a link to the database",
       [](const TempDir& d) { ::symlink("db.kvd", d.File("out.txt").c_str()); }, false},
      {"a link to another database",
       [](const TempDir& d) { ::symlink("other.kvd", d.File("out.txt").c_str()); }, false},
      {"a link to the log",
       [](const TempDir& d) { ::symlink("run.log", d.File("out.txt").c_str()); }, false},
      {"a link to the database's journal, not there yet",
       [](const TempDir& d) { ::symlink("db.kvd-journal", d.File("out.txt").c_str()); }, false},
      {"a link to a file of its own",
       [](const TempDir& d) { ::symlink("own.txt", d.File("out.txt").c_str()); }, true},
      {"a file of its own", [](const TempDir& d) { WriteFile(d.File("out.txt"), "old text"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    WriteFile(dir.File("db.kvd"), kHeader);
    WriteFile(dir.File("other.kvd"), kHeader + " of another");
    WriteFile(dir.File("run.log"), "log");
    WriteFile(dir.File("own.txt"), "own");
    const std::string text = dir.File("out.txt");
    RunFiles files(dir.File("db.kvd").c_str(),
                   {{dir.File("run.log").c_str(), true}, {text.c_str(), false}});
    ASSERT_EQ(files.FirstClash(), -1);
    c.swap(dir);
    OutputFile out;
    bool opened = out.Open(text.c_str(), &files, 1);
    EXPECT_EQ(opened, c.opened);
    if (opened) {
      ASSERT_EQ(::write(out.fd(), "new", 3), 3);
      EXPECT_TRUE(out.Commit());
      EXPECT_EQ(ReadFile(text), "new");
    }
    EXPECT_EQ(ReadFile(dir.File("db.kvd")), kHeader);
    EXPECT_EQ(ReadFile(dir.File("other.kvd")), kHeader + " of another");
    EXPECT_EQ(ReadFile(dir.File("run.log")), "log");
    EXPECT_NE(::access(dir.File("db.kvd-journal").c_str(), F_OK), 0);
  }
}

}  // namespace
}  // namespace rex
