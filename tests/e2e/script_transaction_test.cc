// The packed tool with Transaction = Script, run as a user runs it: a run cut
// short in its middle, by SIGKILL or by the server ending its session, leaves
// the database as it was before; and a failing run shows in the window the
// very lines it writes on the console.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/e2e/e2e_setup.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace {

const char kScriptSetting[] = "Transaction = Script\r\n";

// The run is held in its pause after this batch: the table made, an ALTER
// and some rows in, most rows still to come. Its progress figure.
constexpr int kHeldAfterBatch = 4;
const char kHeldProgress[] = "Update at 27 %";

// Tables and columns with the rows of tx_kept: what "as it was" compares.
const char kSqliteDump[] = ".dump";
const char kPostgresDump[] =
    "SELECT table_name, column_name, data_type FROM information_schema.columns "
    "WHERE table_schema = 'public' AND table_name LIKE 'tx_%' ORDER BY 1, 2; "
    "SELECT * FROM tx_kept ORDER BY 1";

struct Target {
  const char* name;
  const char* source;
  const char* login;
  const char* dump;
};
const Target kTargets[] = {
    {"SQLite", kSqliteSource, "anyone", kSqliteDump},
    {"PostgreSQL", kPostgresSource, kPrimaryRole, kPostgresDump},
};

// Makes a table, alters the one that was there, then adds a row a batch.
std::string HeldScript() {
  std::string script =
      "CREATE TABLE tx_made (id INTEGER)\ngo\n"
      "ALTER TABLE tx_kept ADD COLUMN note VARCHAR(20)\ngo\n"
      "UPDATE tx_kept SET note = 'changed'";
  for (int row = 1; row <= 10; ++row)
    script += "\ngo\nINSERT INTO tx_made VALUES (" + std::to_string(row) + ")";
  return script;
}

// The lines of a console run, the start time masked.
std::vector<std::string> LinesWithoutTime(const std::string& out) {
  std::vector<std::string> lines = OutputLines(out);
  for (std::string& line : lines)
    if (line.starts_with("Update started : ")) line = "Update started : (time)";
  return lines;
}

class ScriptTransactionTest : public testing::Test {
 protected:
  // The tables as a user's database holds them before the update.
  void PrepareDatabase(const Target& target) {
    std::string err;
    ASSERT_TRUE(RunSourceSql(
        target.source,
        "DROP TABLE IF EXISTS tx_made; DROP TABLE IF EXISTS tx_kept; "
        "CREATE TABLE tx_kept (id INTEGER); INSERT INTO tx_kept VALUES (1);",
        nullptr, &err))
        << err;
    if (target.source == std::string(kPostgresSource)) {
      ASSERT_TRUE(RunSourceSql(
          target.source, std::string("ALTER TABLE tx_kept OWNER TO ") + kPrimaryRole,
          nullptr, &err))
          << err;
    }
    ASSERT_TRUE(RunSourceSql(target.source, target.dump, &before_, &err))
        << err;
  }

  // Starts the packed script on the console, held in its pause after batch
  // kHeldAfterBatch until Release, and returns once that batch has begun:
  // the run cannot go past its pause.
  pid_t StartHeld(const Target& target) {
    std::string err;
    const std::string exe =
        PackDistributable(dir_.path, "update", target.source, target.login,
                          HeldScript().c_str(), &err, kScriptSetting);
    EXPECT_FALSE(exe.empty()) << err;
    std::filesystem::create_directory(dir_.File("tmp"));
    ProcessOptions run = DistributableRun(exe, dir_.File("tmp"));
    PreloadIntoTool(&run, HELD_RUN_SHIM);
    run.env["DBUPDATE_TEST_HOLD_AT"] = std::to_string(kHeldAfterBatch);
    run.env["DBUPDATE_TEST_HOLD_FILE"] = dir_.File("hold");
    EXPECT_TRUE(WriteTestFile(dir_.File("hold"), ""));
    const pid_t tool =
        StartWithOutputInFiles(run, dir_.File("out"), dir_.File("err"));
    // The progress line of the held batch is written before it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadTestFile(dir_.File("out")).find(kHeldProgress) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      usleep(20000);
    EXPECT_NE(ReadTestFile(dir_.File("out")).find(kHeldProgress), std::string::npos)
        << "the run never reached the held batch: " << ReadTestFile(dir_.File("out"))
        << ReadTestFile(dir_.File("err"));
    return tool;
  }
  void Release() { std::filesystem::remove(dir_.File("hold")); }

  std::string Dump(const Target& target) {
    std::string dump, err;
    EXPECT_TRUE(RunSourceSql(target.source, target.dump, &dump, &err)) << err;
    return dump;
  }

  ScopedTempDir dir_;
  std::string before_;
};

// However the process ends, nothing of the update was committed.
TEST_F(ScriptTransactionTest, KilledMidRunLeavesTheDatabaseAsItWas) {
  for (const Target& target : kTargets) {
    SCOPED_TRACE(target.name);
    PrepareDatabase(target);
    const pid_t tool = StartHeld(target);
    ASSERT_GT(tool, 0);
    kill(tool, SIGKILL);
    WaitProcess(tool, 60);
    Release();
    EXPECT_EQ(Dump(target), before_);
  }
}

// The server ends the run's session in the middle: the next batch fails, and
// the log says that nothing was committed.
TEST_F(ScriptTransactionTest, SessionEndedByTheServerCommitsNothing) {
  const Target& target = kTargets[1];
  PrepareDatabase(target);
  const pid_t tool = StartHeld(target);
  ASSERT_GT(tool, 0);
  std::string err;
  ASSERT_TRUE(RunSourceSql(
      target.source,
      std::string("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                  "WHERE usename = '") + kPrimaryRole + "'",
      nullptr, &err))
      << err;
  Release();
  ProcessResult ended = WaitProcess(tool, 60);
  EXPECT_EQ(ended.exit_code, 0);
  const std::vector<std::string> lines =
      LinesWithoutTime(ReadTestFile(dir_.File("out")));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(lines.end() - 4, lines.end()),
              testing::ElementsAre(
                  testing::Not(testing::IsEmpty()), "Script Error : ",
                  " INSERT INTO tx_made VALUES (2)",
                  "The connection to the database was lost: nothing of the "
                  "update was committed, the database is as it was before."))
      << ReadTestFile(dir_.File("out"));
  EXPECT_EQ(Dump(target), before_);
}

// A failing run in the window: every line the console shows, in order, and
// the database as before. The viewer is ended once Close shows, so that the
// run ends by itself, as the window loss tests show.
TEST_F(ScriptTransactionTest, WindowShowsTheLinesOfTheConsole) {
  const Target& target = kTargets[0];
  PrepareDatabase(target);
  std::string err;
  const std::string exe = PackDistributable(
      dir_.path, "update", target.source, target.login,
      "CREATE TABLE tx_made (id INTEGER)\ngo\nINSERT INTO tx_made VALUES (1)\n"
      "go\nINSERT INTO no_such_table VALUES (1)\ngo\nINSERT INTO tx_made VALUES (2)",
      &err, kScriptSetting);
  ASSERT_FALSE(exe.empty()) << err;
  std::filesystem::create_directory(dir_.File("tmp"));
  ProcessResult console = RunProcess(DistributableRun(exe, dir_.File("tmp")));
  ASSERT_EQ(console.exit_code, 0) << console.err;
  const std::vector<std::string> expected = LinesWithoutTime(console.out);
  ASSERT_GE(expected.size(), 4u) << console.out;
  EXPECT_EQ(expected.front(), "Connected to sqlite_updates");
  EXPECT_THAT(std::vector<std::string>(expected.end() - 4, expected.end()),
              testing::ElementsAre(
                  testing::HasSubstr("no_such_table"), "Script Error : ",
                  " INSERT INTO no_such_table VALUES (1)",
                  "Every batch was taken back: the database is as it was "
                  "before the update."))
      << console.out;
  EXPECT_EQ(Dump(target), before_);

  XvfbDisplay display;
  ASSERT_TRUE(StartDisplayWithManager(&display, &err)) << err;
  const std::string transcript = dir_.File("transcript");
  ProcessOptions run = DistributableRun(exe, dir_.File("tmp"), display.name);
  PreloadIntoTool(&run, VIEWER_LOSS_SHIM);
  run.env["DBUPDATE_TEST_TRANSCRIPT"] = transcript;
  run.env["DBUPDATE_TEST_LOSS"] = "kill";
  run.env["DBUPDATE_TEST_LOSS_AT"] = "after-run";
  ProcessResult windowed = RunProcess(run);
  StopXvfb(&display);
  EXPECT_EQ(windowed.exit_code, 0) << windowed.err;
  EXPECT_EQ(LinesWithoutTime(ReadTestFile(transcript)), expected);
  EXPECT_EQ(windowed.out, "");
  EXPECT_EQ(Dump(target), before_);
}

}  // namespace
