// Every run ends by itself, with the outcome the script earns: scripts whose
// shapes have made drivers report false failures or keep their connection
// locked at close (a last "go" line, batches of white space, a failure after
// a result set), on every real database, and a driver whose close never
// returns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/e2e_setup.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using testing::ContainsRegex;
using testing::ElementsAre;
using testing::StrEq;

// Long enough for a sanitizer build on a busy machine; a run that needs it
// to end has hung.
constexpr int kRunLimitSeconds = 60;


std::vector<std::string> LastLines(const std::vector<std::string>& lines,
                                   size_t count) {
  return {lines.end() - long(std::min(count, lines.size())), lines.end()};
}

struct EndCase {
  const char* name;
  std::vector<const char*> sources;
  const char* script;  ///< "@" stands for the case's own table
  const char* message;  ///< a regex of the failure's message; null: finished
  const char* failed_batch;  ///< as the console shows it
  const char* rows;  ///< what "SELECT count(*) FROM @" gives afterwards
};

const std::vector<const char*> kAllSources = {
    kSqliteSource, kPostgresSource, kMariadbSource,
    kMariadbSingleStatementSource};
const std::vector<const char*> kMariadbSources = {
    kMariadbSource, kMariadbSingleStatementSource};

const EndCase kEndCases[] = {
    {"a last go line", kAllSources,
     "CREATE TABLE @ (id INTEGER)\ngo\nINSERT INTO @ VALUES (1)\ngo\n",
     nullptr, nullptr, "1"},
    {"a last go line with CR LF", kAllSources,
     "CREATE TABLE @ (id INTEGER)\r\ngo\r\nINSERT INTO @ VALUES (1)\r\ngo\r\n",
     nullptr, nullptr, "1"},
    {"two go lines in a row", kAllSources,
     "CREATE TABLE @ (id INTEGER)\ngo\ngo\nINSERT INTO @ VALUES (1)\n",
     nullptr, nullptr, "1"},
    {"a batch of a tab and line breaks", kAllSources,
     "CREATE TABLE @ (id INTEGER)\ngo\n\t\r\n\ngo\nINSERT INTO @ VALUES (1)",
     nullptr, nullptr, "1"},
    {"a batch of a vertical tab and a form feed", kAllSources,
     "CREATE TABLE @ (id INTEGER)\ngo\v\f\ngo\nINSERT INTO @ VALUES (1)",
     nullptr, nullptr, "1"},
    {"a misspelt statement before a last go line", kAllSources,
     "CREATE TABLE @ (id INTEGER)\ngo\nINSRT INTO @ VALUES (1)\ngo\n",
     "INSRT", " INSRT INTO @ VALUES (1)", "0"},
    {"several result sets", {kMariadbSource},
     "CREATE TABLE @ (id INTEGER)\ngo\nSELECT 1; SELECT 2\ngo\n"
     "INSERT INTO @ VALUES (1)",
     nullptr, nullptr, "1"},
    {"a failure after result sets", {kMariadbSource},
     "CREATE TABLE @ (id INTEGER)\ngo\n"
     "SELECT 1; SELECT 2; INSERT INTO @_missing VALUES (1)\ngo\n"
     "INSERT INTO @ VALUES (1)",
     "@_missing' doesn't exist",
     " SELECT 1; SELECT 2; INSERT INTO @_missing VALUES (1)", "0"},
    {"several statements where one is allowed", {kMariadbSingleStatementSource},
     "CREATE TABLE @ (id INTEGER)\ngo\n"
     "SELECT 1; INSERT INTO @ VALUES (1)\ngo\nINSERT INTO @ VALUES (1)",
     "SQL syntax", " SELECT 1; INSERT INTO @ VALUES (1)", "0"},
    {"a batch of one semicolon", kMariadbSources,
     "CREATE TABLE @ (id INTEGER)\ngo\n;\ngo\nINSERT INTO @ VALUES (1)", ".",
     " ;", "0"},
    {"a batch of two semicolons", kMariadbSources,
     "CREATE TABLE @ (id INTEGER)\ngo\n;;\ngo\nINSERT INTO @ VALUES (1)", ".",
     " ;;", "0"},
};

std::string WithTable(std::string text, const std::string& table) {
  for (size_t at; (at = text.find('@')) != std::string::npos;)
    text.replace(at, 1, table);
  return text;
}

TEST(RunEndTest, EveryScriptShapeEndsWithItsTrueOutcome) {
  int number = 0;
  for (const EndCase& c : kEndCases) {
    for (const char* source : c.sources) {
      const std::string table = "run_end_" + std::to_string(++number);
      SCOPED_TRACE(std::string(c.name) + " on " + source + " (" + table + ")");
      ScopedTempDir dir;
      std::string err;
      ASSERT_TRUE(DropTestTable(source, table, &err)) << err;
      const std::string script = WithTable(c.script, table);
      std::string exe = PackDistributable(
          dir.path, "update", source,
          std::string(source) == kSqliteSource ? "anyone" : kPrimaryRole,
          script.c_str(), &err);
      ASSERT_FALSE(exe.empty()) << err;
      std::filesystem::create_directory(dir.File("tmp"));
      ProcessOptions options = DistributableRun(exe, dir.File("tmp"));
      options.timeout_seconds = kRunLimitSeconds;

      ProcessResult run = RunProcess(options);

      EXPECT_FALSE(run.timed_out) << run.out;
      EXPECT_EQ(run.exit_code, 0) << run.err;
      const std::vector<std::string> lines = OutputLines(run.out);
      if (c.message) {
        EXPECT_THAT(LastLines(lines, 3),
                    ElementsAre(ContainsRegex(WithTable(c.message, table)),
                                StrEq("Script Error : "),
                                StrEq(WithTable(c.failed_batch, table))))
            << run.out;
      } else {
        EXPECT_THAT(LastLines(lines, 2),
                    ElementsAre(StrEq("Update at 100 %"),
                                StrEq("Database update finished!")))
            << run.out;
      }
      std::string rows;
      ASSERT_TRUE(RunSourceSql(source, "SELECT count(*) FROM " + table,
                                    &rows, &err))
          << err;
      EXPECT_EQ(rows, c.rows);
    }
  }
}

// A driver whose close never returns: the run's log is complete, and the
// program ends by itself all the same, with exit code 0.
TEST(RunEndTest, ACloseThatNeverReturnsDoesNotHoldTheProgram) {
  ScopedTempDir dir;
  std::string err;
  std::string exe = PackDistributable(dir.path, "update", kTestDriverSource,
                                      "disconnect-blocks",
                                      "EXEC ok\ngo\nEXEC ok\n", &err);
  ASSERT_FALSE(exe.empty()) << err;
  std::filesystem::create_directory(dir.File("tmp"));
  ProcessOptions options = DistributableRun(exe, dir.File("tmp"));
  options.timeout_seconds = kRunLimitSeconds;

  ProcessResult run = RunProcess(options);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(LastLines(OutputLines(run.out), 2),
              ElementsAre(StrEq("Update at 100 %"),
                          StrEq("Database update finished!")))
      << run.out;
}

}  // namespace
