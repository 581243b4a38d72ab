// Loading the script from the file extraction wrote: what ScriptText and
// ScriptStatus become.
#include "payload/load_script.h"

#include <unistd.h>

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
    {"a UTF-8 mark at the start is not sent to the database",
     "\xEF\xBB\xBFselect 1\n\xEF\xBB\xBF", "select 1\n\xEF\xBB\xBF", 1},
    {"a UTF-8 mark alone is an empty script", "\xEF\xBB\xBF", "", 1},
    {"half a mark is text", "\xEF\xBBgo", "\xEF\xBBgo", 1},
    {"UTF-16 ends after its mark and first character",
     std::string("\xFF\xFEs\0e\0", 6), "\xFF\xFEs", 1},
    {"an empty file loads nothing", "", "", 0},
    {"a script larger than any read piece, NUL near its end",
     std::string(3 << 20, 'x') + std::string("\0tail", 5),
     std::string(3 << 20, 'x'), 1},
};

// A file holding `bytes`, open for reading at its end, as extraction leaves it.
File WrittenFile(const std::string& path, const std::string& bytes) {
  File file;
  EXPECT_TRUE(CreateTempFile(path, &file));
  EXPECT_TRUE(WriteFile(file, bytes.data(), int64_t(bytes.size())));
  return file;
}

TEST(LoadScriptTest, LoadsUpToTheFirstNulWithoutAUtf8Mark) {
  ScopedTempDir dir;
  for (const ScriptCase& c : kScriptCases) {
    SCOPED_TRACE(c.name);
    File file = WrittenFile(dir.File("script.sql"), c.bytes);
    ClearRunState();
    LoadScript(&file);
    EXPECT_EQ(g_run_state.ScriptText, c.text);
    EXPECT_EQ(g_run_state.ScriptStatus, c.status);
    EXPECT_EQ(file.fd, -1) << "closed";
  }
}

// Without a file of its own the run has no script: nothing is looked up by
// name, however many files of that name lie about.
TEST(LoadScriptTest, NoFileNoScript) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.File("script.sql"), "select 'lying'"));
  File none;
  ClearRunState();
  LoadScript(&none);
  EXPECT_EQ(g_run_state.ScriptStatus, 0);
  EXPECT_EQ(g_run_state.ScriptText, "");
}

// A script too large for its signed 32-bit length counts as no script, as
// one that cannot be read whole does; the run then reports it missing.
TEST(LoadScriptTest, ScriptOfTwoGibibytesCountsAsMissing) {
  ScopedTempDir dir;
  File file = WrittenFile(dir.File("script.sql"), "select 1");
  ASSERT_EQ(ftruncate(file.fd, off_t(1) << 31), 0);  // sparse, no disk used
  ClearRunState();
  LoadScript(&file);
  EXPECT_EQ(g_run_state.ScriptStatus, 0);
  EXPECT_EQ(g_run_state.ScriptText, "");
}

}  // namespace
