// The packed tool run as a user runs it, without a display: started with no
// arguments in a TMPDIR of its own against real SQLite, PostgreSQL and MariaDB
// data sources. Checks every line it writes, what the database holds afterwards,
// that no temporary file is left, and the exit code; and that a run goes on
// to its end when its terminal hangs up, its output is closed, or it cannot
// start a thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/e2e_setup.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using testing::ContainsRegex;
using testing::Matcher;
using testing::MatchesRegex;
using testing::StrEq;

const char kTimeOfDay[] = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";


Matcher<std::string> Time() {
  return MatchesRegex(std::string(kTimeOfDay));
}
Matcher<std::string> Started() {
  return MatchesRegex(std::string("Update started : ") + kTimeOfDay);
}

struct ConsoleCase {
  const char* name;
  const char* source;
  const char* login;
  const char* script;  ///< null: the payload carries no script
  std::vector<Matcher<std::string>> output;
  const char* table;   ///< dropped before the run; null: nothing to check
  const char* query;   ///< what the database must hold afterwards
  const char* rows;
};

// Table names are unique per case, and each is dropped before its run: the
// databases live for the whole suite, which may be repeated.
const ConsoleCase kConsoleCases[] = {
    {"success over several batches on SQLite", kSqliteSource, "anyone",
     "CREATE TABLE parts_a (id INTEGER PRIMARY KEY, name TEXT)\r\n"
     "go\r\n"
     "INSERT INTO parts_a VALUES (1, 'bolt')\r\n"
     "GO\r\n"
     "UPDATE parts_a SET name = 'gone' WHERE id = 99\r\n"
     "go\r\n"
     "UPDATE parts_a SET name = 'nut' WHERE id = 1\r\n",
     {StrEq("Connected to sqlite_updates"), Started(), StrEq("Update at 0 %"),
      StrEq(" "), StrEq("Update at 29 %"), StrEq("Update at 51 %"),
      StrEq("Update at 76 %"), StrEq("Update at 100 %"),
      StrEq("Database update finished!")},
     "parts_a", "SELECT id, name FROM parts_a", "1|nut"},
    {"failing middle batch on SQLite", kSqliteSource, "anyone",
     "CREATE TABLE parts_b (id INTEGER PRIMARY KEY)\n"
     "go\n"
     "INSERT INTO no_such_table VALUES (1)\n"
     "go\n"
     "INSERT INTO parts_b VALUES (2)\n",
     {StrEq("Connected to sqlite_updates"), Started(), StrEq("Update at 0 %"),
      StrEq(" "), StrEq("Update at 40 %"),
      ContainsRegex("no_such_table"), StrEq("Script Error : "),
      // The failing batch, its line breaks shown as spaces on one row.
      StrEq(" INSERT INTO no_such_table VALUES (1)")},
     "parts_b", "SELECT count(*) FROM parts_b", "0"},
    {"fallback password accepted on PostgreSQL", kPostgresSource,
     kFallbackRole,
     "CREATE TABLE parts_c (id INTEGER PRIMARY KEY, name TEXT)\n"
     "go\n"
     "INSERT INTO parts_c VALUES (1, 'bolt'), (2, 'nut')\n",
     {StrEq("Connected to postgres_updates"), Started(), StrEq("Update at 0 %"),
      StrEq(" "), StrEq("Update at 54 %"), StrEq("Update at 100 %"),
      StrEq("Database update finished!")},
     "parts_c", "SELECT id, name FROM parts_c ORDER BY id", "1|bolt\n2|nut"},
    {"failing middle batch on PostgreSQL", kPostgresSource, kPrimaryRole,
     "CREATE TABLE parts_d (id INTEGER PRIMARY KEY)\n"
     "go\n"
     "INSERT INTO parts_d VALUES (1)\n"
     "go\n"
     "INSERT INTO parts_d VALUES (1)\n"
     "go\n"
     "INSERT INTO parts_d VALUES (3)\n",
     {StrEq("Connected to postgres_updates"), Started(), StrEq("Update at 0 %"),
      StrEq(" "), StrEq("Update at 33 %"), StrEq("Update at 56 %"),
      ContainsRegex("parts_d_pkey"),
      StrEq("Script Error : "), StrEq(" INSERT INTO parts_d VALUES (1)")},
     "parts_d", "SELECT id FROM parts_d ORDER BY id", "1"},
    {"no password accepted on PostgreSQL", kPostgresSource, kUnknownRole,
     "CREATE TABLE parts_e (id INTEGER)\n",
     {StrEq("Could not connect to database."),
      ContainsRegex(
          "password authentication failed for user \"unknown_login\"")},
     "parts_e", "SELECT count(*) FROM pg_tables WHERE tablename = 'parts_e'",
     "0"},
    {"fallback password and several statements a batch on MariaDB",
     kMariadbSource, kFallbackRole,
     "CREATE TABLE parts_j (id INTEGER PRIMARY KEY, name TEXT);\n"
     "INSERT INTO parts_j VALUES (1, 'bolt')\n"
     "go\n"
     "INSERT INTO parts_j VALUES (2, 'nut');\n"
     "UPDATE parts_j SET name = 'BOLT' WHERE id = 1\n",
     {StrEq("Connected to mariadb_updates"), Started(), StrEq("Update at 0 %"),
      StrEq(" "), StrEq("Update at 54 %"), StrEq("Update at 100 %"),
      StrEq("Database update finished!")},
     "parts_j", "SELECT id, name FROM parts_j ORDER BY id", "1|BOLT\n2|nut"},
    // The second statement of the middle batch fails: the run stops there
    // with MariaDB's message, after the first one was made.
    {"failing later statement of a middle batch on MariaDB",
     kMariadbSource, kPrimaryRole,
     "CREATE TABLE parts_i (id INTEGER PRIMARY KEY)\n"
     "go\n"
     "INSERT INTO parts_i VALUES (1);\n"
     "INSERT INTO parts_i VALUES (1);\n"
     "INSERT INTO parts_i VALUES (3)\n"
     "go\n"
     "INSERT INTO parts_i VALUES (4)\n",
     {StrEq("Connected to mariadb_updates"), Started(), StrEq("Update at 0 %"),
      StrEq(" "), StrEq("Update at 27 %"),
      ContainsRegex("Duplicate entry '1' for key 'PRIMARY'"),
      StrEq("Script Error : "),
      StrEq(" INSERT INTO parts_i VALUES (1); INSERT INTO parts_i VALUES (1); "
            "INSERT INTO parts_i VALUES (3)")},
     "parts_i", "SELECT id FROM parts_i ORDER BY id", "1"},
    {"no password accepted on MariaDB", kMariadbSource, kUnknownRole,
     "CREATE TABLE parts_k (id INTEGER)\n",
     {StrEq("Could not connect to database."),
      ContainsRegex("Access denied for user 'unknown_login'")},
     "parts_k",
     "SELECT count(*) FROM information_schema.tables "
     "WHERE table_name = 'parts_k'",
     "0"},
    {"no script", kSqliteSource, "anyone", nullptr,
     {StrEq("Error : Please contact Orvanel"), StrEq("Script File not found !"),
      Time()},
     nullptr, nullptr, nullptr},
};

TEST(ConsoleRunTest, Outcomes) {
  for (const ConsoleCase& c : kConsoleCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::string err;
    if (c.table) {
      ASSERT_TRUE(DropTestTable(c.source, c.table, &err)) << err;
    }
    std::string exe =
        PackDistributable(dir.path, "update", c.source, c.login, c.script, &err);
    ASSERT_FALSE(exe.empty()) << err;
    std::filesystem::create_directory(dir.File("tmp"));

    ProcessResult run = RunProcess(DistributableRun(exe, dir.File("tmp")));

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(OutputLines(run.out), testing::ElementsAreArray(c.output))
        << run.out;
    if (c.query) {
      std::string rows;
      ASSERT_TRUE(RunSourceSql(c.source, c.query, &rows, &err)) << err;
      EXPECT_EQ(rows, c.rows);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("tmp")));
  }
}

// A distributable copied elsewhere and started from a third folder still
// finds its payload: it reads its own file, not a name in the working folder.
TEST(ConsoleRunTest, RunsFromAnyFolder) {
  ScopedTempDir dir;
  std::string err;
  ASSERT_TRUE(DropTestTable(kSqliteSource, "parts_g", &err)) << err;
  std::string exe = PackDistributable(
      dir.path, "update", kSqliteSource, "anyone",
      "CREATE TABLE parts_g (id INTEGER)\ngo\nINSERT INTO parts_g VALUES (7)",
      &err);
  ASSERT_FALSE(exe.empty()) << err;
  for (const char* folder : {"elsewhere", "third", "tmp"})
    std::filesystem::create_directory(dir.File(folder));
  std::filesystem::copy_file(exe, dir.File("elsewhere/copied-update"));
  std::filesystem::permissions(dir.File("elsewhere/copied-update"),
                               std::filesystem::perms::owner_all);
  // A decoy of the same name in the working folder must not be read.
  WriteTestFile(dir.File("third/copied-update"), "not the tool");

  ProcessOptions run =
      DistributableRun(dir.File("elsewhere/copied-update"), dir.File("tmp"));
  run.working_dir = dir.File("third");
  ProcessResult result = RunProcess(run);

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.out, ContainsRegex("Database update finished!"));
  std::string rows;
  ASSERT_TRUE(RunSourceSql(kSqliteSource,
                                "SELECT id FROM parts_g", &rows, &err)) << err;
  EXPECT_EQ(rows, "7");
}

// Whoever watches a console run goes away in the middle of it: the run goes
// on to its end and the process ends with 0. A terminal hang-up is the
// closing of a pseudo-terminal's master side while the tool holds the other
// side as its controlling terminal.
TEST(ConsoleRunTest, RunOutlivesItsTerminalOrOutput) {
  const bool hang_ups[] = {true, false};  // else a closed output pipe
  for (bool hang_up : hang_ups) {
    std::string table = hang_up ? "console_hung_up" : "console_pipe_closed";
    SCOPED_TRACE(table);
    ScopedTempDir dir;
    std::string err;
    ASSERT_TRUE(DropTestTable(kSqliteSource, table, &err)) << err;
    std::string exe = PackDistributable(dir.path, "update", kSqliteSource,
                                        "anyone", SlowScript(table).c_str(),
                                        &err);
    ASSERT_FALSE(exe.empty()) << err;
    std::filesystem::create_directory(dir.File("tmp"));
    ProcessOptions run = DistributableRun(exe, dir.File("tmp"));

    int watcher = -1;  // the side this test closes
    int kept = -1;     // the pipe's other side, the tool's output
    if (hang_up) {
      watcher = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(watcher, 0);
      ASSERT_EQ(grantpt(watcher), 0);
      ASSERT_EQ(unlockpt(watcher), 0);
      run.new_session = true;
      run.argv = {"/bin/sh", "-c", "exec \"$0\" <>\"$1\" >&0 2>&0", exe,
                  ptsname(watcher)};
    } else {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      watcher = ends[0];
      kept = ends[1];
      fcntl(kept, F_SETFD, 0);
      run.argv = {"/bin/sh", "-c", "exec \"$0\" >&" + std::to_string(kept),
                  exe};
    }
    pid_t tool = StartProcess(run);
    ASSERT_GT(tool, 0);
    if (kept >= 0) close(kept);
    WaitForSqliteRows(table, 3);
    ASSERT_LT(SqliteRowCount(table), kSlowBatches);

    close(watcher);
    ProcessResult ended = WaitProcess(tool, 60);

    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.exit_code, 0);
    EXPECT_EQ(SqliteRowCount(table), kSlowBatches);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("tmp")));
  }
}

// Ctrl+C or kill in the middle of a batch ends the process at once, by that
// signal: the batches before stay applied, the one that was running is rolled
// back when its connection drops, and later ones are not run. The middle batch
// sleeps on the server; the server checks for a dropped client every 100 ms.
TEST(ConsoleRunTest, InterruptOrTerminationEndsTheRunMidBatch) {
  const std::string sleeping =
      "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'";
  for (int signal : {SIGINT, SIGTERM}) {
    const std::string table = "interrupted_" + std::to_string(signal);
    SCOPED_TRACE(table);
    ScopedTempDir dir;
    std::string err, count;
    ASSERT_TRUE(DropTestTable(kPostgresSource, table, &err)) << err;
    const std::string script =
        "SET client_connection_check_interval = 100\ngo\n"
        "CREATE TABLE " + table + " (id INTEGER)\ngo\n"
        "INSERT INTO " + table + " VALUES (1)\ngo\n"
        "INSERT INTO " + table + " SELECT 2 FROM pg_sleep(600)\ngo\n"
        "INSERT INTO " + table + " VALUES (3)\n";
    std::string exe = PackDistributable(dir.path, "update", kPostgresSource,
                                        kPrimaryRole, script.c_str(), &err);
    ASSERT_FALSE(exe.empty()) << err;
    std::filesystem::create_directory(dir.File("tmp"));
    pid_t tool = StartWithOutputInFiles(DistributableRun(exe, dir.File("tmp")),
                                        dir.File("out"), dir.File("err"));
    ASSERT_GT(tool, 0);
    for (int tries = 0; tries < 600 && count != "1"; ++tries) {
      usleep(100000);
      ASSERT_TRUE(RunSourceSql(kPostgresSource, sleeping, &count,
                                    &err)) << err;
    }
    ASSERT_EQ(count, "1") << "the middle batch never ran";

    kill(tool, signal);
    ProcessResult ended = WaitProcess(tool, 10);

    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.term_signal, signal);
    for (int tries = 0; tries < 300 && count != "0"; ++tries) {
      usleep(100000);
      ASSERT_TRUE(RunSourceSql(kPostgresSource, sleeping, &count,
                                    &err)) << err;
    }
    EXPECT_EQ(count, "0") << "the server went on with the batch";
    std::string rows;
    ASSERT_TRUE(RunSourceSql(kPostgresSource,
                                  "SELECT id FROM " + table + " ORDER BY id",
                                  &rows, &err)) << err;
    EXPECT_EQ(rows, "1");
  }
}

// A worker thread that cannot be started: the run is made on the main thread,
// every line is written, and the program ends by itself as usual.
TEST(ConsoleRunTest, WithoutAWorkerThreadTheRunIsMadeAllTheSame) {
  ScopedTempDir dir;
  std::string err;
  ASSERT_TRUE(DropTestTable(kSqliteSource, "parts_h", &err)) << err;
  std::string exe = PackDistributable(
      dir.path, "update", kSqliteSource, "anyone",
      "CREATE TABLE parts_h (id INTEGER)\ngo\nINSERT INTO parts_h VALUES (8)",
      &err);
  ASSERT_FALSE(exe.empty()) << err;
  std::filesystem::create_directory(dir.File("tmp"));
  ProcessOptions run = DistributableRun(exe, dir.File("tmp"));
  run.timeout_seconds = 30;
  FailThreadStarts(&run);

  ProcessResult result = RunProcess(run);

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(OutputLines(result.out),
              testing::ElementsAre(
                  StrEq("Connected to sqlite_updates"), Started(),
                  StrEq("Update at 0 %"), StrEq(" "), StrEq("Update at 1 %"),
                  StrEq("Update at 55 %"), StrEq("Update at 100 %"),
                  StrEq("Database update finished!")));
  std::string rows;
  ASSERT_TRUE(RunSourceSql(kSqliteSource, "SELECT id FROM parts_h",
                                &rows, &err)) << err;
  EXPECT_EQ(rows, "8");
}

}  // namespace
