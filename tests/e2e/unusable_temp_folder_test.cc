// The packed tool started with a TMPDIR that names no usable folder, in a
// working folder holding the user's own files under the temporary names: it
// must not unpack, read or delete anything there, and says why on standard
// error while the run reports the script as missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/packed_executable.h"
#include "tests/e2e/e2e_setup.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

const std::map<std::string, std::string> kUsersFiles = {
    {"Script.SQL", "CREATE TABLE users_own_script (id INTEGER)\n"},
    {"script.ini", "[DataBase]\r\nDBName = users_own_source\r\n"},
    {"TMP.PAK", "the user's own archive"},
};

TEST(UnusableTempFolderTest, NothingInTheWorkingFolderIsTouched) {
  ScopedTempDir dir;
  std::string err;
  const std::string exe =
      PackDistributable(dir.path, "update", kSqliteSource, "anyone",
                        "CREATE TABLE packed_script_ran (id INTEGER)", &err);
  ASSERT_FALSE(exe.empty()) << err;
  ASSERT_TRUE(WriteTestFile(dir.File("a-file"), "not a folder"));
  const struct {
    const char* name;
    std::string tmpdir;
  } kCases[] = {
      {"missing folder", dir.File("missing")},
      {"regular file", dir.File("a-file")},
      {"name too long", dir.File(std::string(300, 'n'))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string work = dir.File("work");
    std::filesystem::remove_all(work);
    std::filesystem::create_directory(work);
    for (const auto& [name, bytes] : kUsersFiles)
      ASSERT_TRUE(WriteTestFile(work + "/" + name, bytes));

    ProcessOptions options = DistributableRun(exe, c.tmpdir);
    options.working_dir = work;
    ProcessResult run = RunProcess(options);

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.out,
                MatchesRegex("Error : Please contact Orvanel\n"
                             "Script File not found !\n"
                             "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\n"));
    // One line, naming the folder.
    EXPECT_THAT(run.err, HasSubstr(c.tmpdir));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : kUsersFiles) {
      names.push_back(name);
      EXPECT_EQ(ReadTestFile(work + "/" + name), bytes) << name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(FolderNames(work), names);
  }
  std::string tables;
  ASSERT_TRUE(RunSourceSql(
      kSqliteSource,
      "SELECT count(*) FROM sqlite_master WHERE name IN "
      "('users_own_script', 'packed_script_ran')",
      &tables, &err))
      << err;
  EXPECT_EQ(tables, "0");
}

}  // namespace
