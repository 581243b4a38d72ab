// Loading the script from its file: what ScriptText and ScriptStatus become,
// and whether the file is gone afterwards.
#include "payload/load_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

struct ScriptCase {
  const char* name;
  std::string bytes;
  std::string text;
  int status;
};

const ScriptCase kScriptCases[] = {
    {"CR LF between lines, none at the end",
     "UPDATE t SET a = 1;\r\nCOMMIT;", "UPDATE t SET a = 1;\r\nCOMMIT;", 1},
    {"bare LF line ends stay as they are", "a\nb\n", "a\nb\n", 1},
    {"the text ends before a NUL byte", std::string("a\nb\0c", 5), "a\nb", 1},
    {"a first byte NUL loads an empty script", std::string("\0abc", 4), "", 1},
    {"a UTF-8 mark stays at the start", "\xEF\xBB\xBFgo", "\xEF\xBB\xBFgo", 1},
    {"UTF-16 ends after its mark and first character",
     std::string("\xFF\xFEs\0e\0", 6), "\xFF\xFEs", 1},
    {"an empty file loads nothing", "", "", 0},
    {"a script larger than any read piece, NUL near its end",
     std::string(3 << 20, 'x') + std::string("\0tail", 5),
     std::string(3 << 20, 'x'), 1},
};

TEST(LoadScriptTest, LoadsUpToTheFirstNulAndDeletesTheFile) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.sql");
  for (const ScriptCase& c : kScriptCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteTestFile(path, c.bytes));
    ClearRunState();
    LoadScript(path);
    EXPECT_EQ(g_run_state.ScriptText, c.text);
    EXPECT_EQ(g_run_state.ScriptStatus, c.status);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// The file this run extracted is read through the descriptor that wrote it,
// whatever another run has done to the name meanwhile; the name is still
// deleted.
TEST(LoadScriptTest, ReadsTheExtractedFileWhateverBecameOfItsName) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.sql");
  const struct {
    const char* name;
    const char* other_run;  ///< what lies under the name, or null: nothing
  } kCases[] = {
      {"name taken by another run's file", "select 'theirs'"},
      {"name deleted by another run", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    File extracted;
    ASSERT_TRUE(CreateTempFile(path, &extracted));
    ASSERT_TRUE(WriteFile(extracted, "select 'mine'", 13));
    ASSERT_TRUE(DeleteTempFile(path));
    if (c.other_run) {
      ASSERT_TRUE(WriteTestFile(path, c.other_run));
    }
    ClearRunState();
    LoadScript(path, &extracted);
    EXPECT_EQ(g_run_state.ScriptText, "select 'mine'");
    EXPECT_EQ(g_run_state.ScriptStatus, 1);
    EXPECT_EQ(extracted.fd, -1) << "closed";
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(LoadScriptTest, FindsTheFileInOtherLetterCase) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.File("Script.SQL"), "select 1"));
  ClearRunState();
  LoadScript(dir.File("script.sql"));
  EXPECT_EQ(g_run_state.ScriptText, "select 1");
  EXPECT_EQ(g_run_state.ScriptStatus, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.File("Script.SQL")));
}

TEST(LoadScriptTest, NothingToLoad) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.sql");
  ClearRunState();
  LoadScript(path);  // no file at all
  EXPECT_EQ(g_run_state.ScriptStatus, 0);

  ASSERT_TRUE(std::filesystem::create_directory(path));
  LoadScript(path);
  EXPECT_EQ(g_run_state.ScriptStatus, 0);
  EXPECT_TRUE(std::filesystem::is_directory(path)) << "a folder is not removed";
}

TEST(LoadScriptTest, ReadOnlyFileIsLoadedAndKept) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.sql");
  ASSERT_TRUE(WriteTestFile(path, "select 1"));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ClearRunState();
  LoadScript(path);
  EXPECT_EQ(g_run_state.ScriptText, "select 1");
  EXPECT_EQ(g_run_state.ScriptStatus, 1);
  EXPECT_TRUE(std::filesystem::exists(path));
}

// A script too large for its signed 32-bit length counts as no script, as
// one that cannot be read whole does; the run then reports it missing.
TEST(LoadScriptTest, ScriptOfTwoGibibytesCountsAsMissing) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.sql");
  ASSERT_TRUE(WriteTestFile(path, "select 1"));
  ASSERT_EQ(truncate(path.c_str(), off_t(1) << 31), 0);  // sparse, no disk used
  ClearRunState();
  LoadScript(path);
  EXPECT_EQ(g_run_state.ScriptStatus, 0);
  EXPECT_EQ(g_run_state.ScriptText, "");
}

}  // namespace
