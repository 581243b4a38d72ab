// dbupdate-pack --try run as an author runs it, against SQLite, PostgreSQL
// and the test driver: what it reports, and that the database is left as it
// was, whether the batches all ran, one failed, the connection was killed or
// Ctrl-C was pressed.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/packed_executable.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/subprocess.h"
#include "tests/support/test_databases.h"
#include "tools/pack_archive.h"
#include "update/stored_password.h"

namespace {

// The author trying a script logs in as the primary login, with its
// password.
const std::string& AuthorPassword() {
  static const std::string password =
      DecodeStoredPassword(PrimaryStoredPassword);
  return password;
}

// One database the try is tested on.
struct Database {
  const char* name;
  const char* source;
  bool (*run)(const std::string& sql, std::string* output, std::string* err);
  const char* hand_over_sql;  // gives "kept" to the author
  const char* dump_sql;       // every table and what "kept" holds
  const char* slow_sql;       // a statement that takes a while
  const char* missing_table;  // what the database says of "missing_table"
};

const Database kDatabases[] = {
    {"SQLite", kSqliteSource, RunSqliteSql, "", ".dump",
     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
     "WHERE x < 1000000) SELECT count(*) FROM c",
     "no such table: missing_table"},
    {"PostgreSQL", kPostgresSource, RunPostgresSql,
     "ALTER TABLE kept OWNER TO primary_login",
     "SELECT table_name FROM information_schema.tables WHERE table_schema = "
     "'public' ORDER BY 1; SELECT * FROM kept ORDER BY 1",
     "SELECT pg_sleep(0.3)", "relation \"missing_table\" does not exist"},
};

// Its driver answers SQL_TXN_CAPABLE with SQL_TC_DDL_COMMIT: refused.
const Database kMariadb = {
    "MariaDB", kMariadbSource, RunMariadbSql, "",
    "SELECT table_name FROM information_schema.tables WHERE table_schema = "
    "'updates' ORDER BY 1; SELECT * FROM kept ORDER BY 1;",
    "SELECT SLEEP(0.3)", "Table 'updates.missing_table' doesn't exist"};

class TryTest : public testing::TestWithParam<Database> {
 protected:
  void SetUp() override {
    std::string err;
    // The table the author's script changes, with a row, owned by the author.
    ASSERT_TRUE(Sql("DROP TABLE IF EXISTS kept; DROP TABLE IF EXISTS made; "
                    "CREATE TABLE kept (id int); INSERT INTO kept VALUES (1)"));
    if (*GetParam().hand_over_sql) {
      ASSERT_TRUE(Sql(GetParam().hand_over_sql));
    }
    ASSERT_TRUE(Sql(GetParam().dump_sql, &before));
    ASSERT_NE(before.find("kept"), std::string::npos) << before;
  }

  bool Sql(const std::string& sql, std::string* output = nullptr) {
    std::string err;
    const bool ran = GetParam().run(sql, output, &err);
    if (!ran) ADD_FAILURE() << err;
    return ran;
  }

  std::string Dump() {
    std::string dump;
    Sql(GetParam().dump_sql, &dump);
    return dump;
  }

  ProcessOptions Try(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.argv = {BuildFolder() + "/dbupdate-pack", "--try",
                    GetParam().source};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = TestOdbcEnvironment();
    options.stdin_text = AuthorPassword() + "\n";
    return options;
  }

  std::string WriteScript(const std::string& text) {
    const std::string path = dir.File("script.sql");
    EXPECT_TRUE(WriteTestFile(path, text));
    return path;
  }

  ScopedTempDir dir;
  std::string before;
};

std::string DatabaseName(const testing::TestParamInfo<Database>& info) {
  return info.param.name;
}

// dbupdate-pack --try on the test driver's source: `args` are what follows
// the source (--uid and the file), `input` is given as the typed password
// (nothing when empty).
ProcessResult TryOnTestDriver(std::vector<std::string> args,
                              const std::string& input = "") {
  ProcessOptions options;
  options.argv = {BuildFolder() + "/dbupdate-pack", "--try", kTestDriverSource};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = TestOdbcEnvironment();
  options.stdin_text = input;
  return RunProcess(options);
}

// The number of seconds written right after `label` in `text`; -1 when the
// label is missing.
double SecondsAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  return at == std::string::npos
             ? -1
             : std::strtod(text.c_str() + at + label.size(), nullptr);
}

// The lines of `text` between the line `first` and the line starting with
// `end`, both left out.
std::vector<std::string> LinesBetween(const std::string& text,
                                      const std::string& first,
                                      const std::string& end) {
  std::vector<std::string> lines;
  size_t at = text.find(first + "\n");
  if (at == std::string::npos) return lines;
  for (at += first.size() + 1; at < text.size() && text.compare(at, end.size(), end) != 0;) {
    const size_t line_end = text.find('\n', at);
    if (line_end == std::string::npos) break;
    lines.push_back(text.substr(at, line_end - at));
    at = line_end + 1;
  }
  return lines;
}

TEST_P(TryTest, BatchesRunAndLeaveTheDatabaseAsItWas) {
  // A packed file: the user is the UID of its settings.
  ASSERT_TRUE(WriteTestFile(dir.File("settings.ini"),
                            std::string("[DataBase]\nDBName = x\nUID = ") +
                                kPrimaryRole + "\n"));
  WriteScript(std::string("CREATE TABLE made (id int)\ngo\n") +
              "INSERT INTO made VALUES (1)\ngo\n" +
              "INSERT INTO kept VALUES (2)\ngo\n" + GetParam().slow_sql +
              "\ngo\nUPDATE kept SET id = 5\ngo  \ngo\n"
              "DELETE FROM kept WHERE id = 5\n");
  const std::string packed = dir.File("update.bin");
  ProcessResult pack = RunPacker({"--out", packed, dir.File("settings.ini"),
                                  dir.File("script.sql")});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;

  ProcessResult result = RunProcess(Try({packed}));
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(Dump(), before);
  // Plain lines, one a batch: no progress bar away from a terminal.
  EXPECT_EQ(result.out.find('\r'), std::string::npos);
  for (const char* line :
       {"batch 1 of 7  ", "batch 4 of 7  ", "batch 6 of 7  -  line 10: (white space only, not run)",
        "batch 7 of 7  ", "rolled back: nothing was changed\n"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;

  // Seven pauses of the run: after each of the six batches run, and at the
  // end.
  // Each figure is rounded to its last printed digit: thousandths below
  // 10 s, tenths from there on, and either may cross 10 s on its own.
  const double work = SecondsAfter(result.out, "all 7 batches ran: ");
  const double total =
      SecondsAfter(result.out, "the real run would take about ");
  const auto rounding = [](double shown) { return shown < 10 ? 0.0005 : 0.05; };
  EXPECT_NEAR(total - work, 0.7, rounding(work) + rounding(total) + 0.001)
      << result.out;
  EXPECT_NE(result.out.find(" s of work; the real run would take about "),
            std::string::npos);
  // The slowest five, the slow batch first.
  const std::vector<std::string> slowest =
      LinesBetween(result.out, "slowest batches:", "rolled back");
  ASSERT_EQ(slowest.size(), 5u) << result.out;
  EXPECT_TRUE(slowest[0].starts_with("  batch 4  ")) << result.out;
  EXPECT_NE(slowest[0].find(" s  line 7: "), std::string::npos);
  EXPECT_GT(SecondsAfter(slowest[0], "  batch 4  "), 0.05);
  EXPECT_LE(SecondsAfter(slowest[0], "  batch 4  "), work);
}

TEST_P(TryTest, TheFirstFailingBatchStopsTheTry) {
  const std::string script = WriteScript(
      "INSERT INTO kept VALUES (3)\ngo\nCREATE TABLE made (id int)\ngo\n\n"
      "SELECT * FROM\n  missing_table\ngo\nINSERT INTO kept VALUES (4)\n");
  ProcessResult result = RunProcess(Try({"--uid", kPrimaryRole, script}));
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_EQ(Dump(), before);
  EXPECT_NE(result.out.find("batch 3 of 4 FAILED, line 6: SELECT * FROM\n"
                            "  the database's message: "),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(GetParam().missing_table), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("batch 4"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("the real run would stop there"), std::string::npos);
  EXPECT_NE(result.out.find("rolled back: nothing was changed\n"),
            std::string::npos);
}

// On a terminal: a progress bar redrawn in place, the password asked for
// without echo.
TEST_P(TryTest, ATerminalShowsAProgressBar) {
  const std::string script = WriteScript(
      "INSERT INTO kept VALUES (3)\ngo\nCREATE TABLE made (id int)\ngo\n"
      "INSERT INTO made VALUES (1)\n");
  ProcessOptions options = Try({"--uid", kPrimaryRole, script});
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const auto& [name, value] : options.env)
      setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (std::string& arg : options.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string shown;
  bool answered = false;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready = {terminal, POLLIN, 0};
    if (poll(&ready, 1, 100) < 0) break;
    if (ready.revents) {
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got <= 0) break;  // the program has ended
      shown.append(buffer, size_t(got));
    }
    // Typed once the echo is off: turning it off drops what was typed before.
    termios modes;
    if (!answered && shown.find("Password for") != std::string::npos &&
        tcgetattr(terminal, &modes) == 0 && !(modes.c_lflag & ECHO)) {
      answered = true;
      const std::string typed = options.stdin_text;
      ASSERT_EQ(write(terminal, typed.data(), typed.size()),
                ssize_t(typed.size()));
    }
  }
  if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(shown.find(AuthorPassword()), std::string::npos) << shown;
  const std::string bar =
      "\r[" + std::string(10, '#') + std::string(20, '.') + "] batch 2 of 3, ";
  const size_t drawn = shown.find(bar);
  ASSERT_NE(drawn, std::string::npos) << shown;
  const std::string rest = shown.substr(drawn + bar.size(), 40);
  EXPECT_NE(rest.find(" s elapsed, about "), std::string::npos) << rest;
  EXPECT_NE(rest.find(" s left"), std::string::npos) << rest;
  EXPECT_NE(shown.find("\r[##############################] batch 3 of 3"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("batch 1 of 3  "), std::string::npos) << shown;
  EXPECT_NE(shown.find("rolled back: nothing was changed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Databases, TryTest, testing::ValuesIn(kDatabases),
                         DatabaseName);

// Where a server can end the connection or keep the try waiting.
using ServerTryTest = TryTest;

// The statement running `text` on the author's connection, ended with
// `how` (pg_cancel_backend or pg_terminate_backend); false when none runs
// within 30 seconds.
bool EndRunningStatement(const char* how, const std::string& text) {
  for (int tries = 0; tries < 300; ++tries) {
    std::string out, err;
    if (!RunPostgresSql(std::string("SELECT ") + how +
                            "(pid) FROM pg_stat_activity WHERE usename = '" +
                            kPrimaryRole +
                            "' AND state = 'active' AND query LIKE '%" + text +
                            "%'",
                        &out, &err))
      return false;
    if (out.find('t') != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST_P(ServerTryTest, AConnectionKilledMidTryCommitsNothing) {
  const std::string script = WriteScript(
      "CREATE TABLE made (id int)\ngo\nINSERT INTO kept VALUES (3)\ngo\n"
      "SELECT pg_sleep(60)\ngo\nINSERT INTO made VALUES (1)\n");
  ProcessResult result;
  std::thread trying(
      [&] { result = RunProcess(Try({"--uid", kPrimaryRole, script})); });
  const bool killed = EndRunningStatement("pg_terminate_backend", "pg_sleep(60)");
  trying.join();
  EXPECT_TRUE(killed);
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("batch 3 of 4 FAILED, line 5: SELECT pg_sleep(60)"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("connection"), std::string::npos) << result.out;
  // The driver may or may not take a rollback on a connection it has lost.
  EXPECT_TRUE(result.out.ends_with("rolled back: nothing was changed\n") ||
              result.out.ends_with("nothing was committed: the database drops "
                                   "the open transaction when the connection "
                                   "ends\n"))
      << result.out;
  EXPECT_EQ(Dump(), before);
}

TEST_P(ServerTryTest, CtrlCRollsBackAfterTheRunningBatch) {
  // The sleeping batch must still run when the signal comes: 3 s leaves room
  // for a slow poll on a busy machine between seeing it and signalling.
  const std::string script = WriteScript(
      "CREATE TABLE made (id int)\ngo\nINSERT INTO kept VALUES (3)\ngo\n"
      "SELECT pg_sleep(3)\ngo\nINSERT INTO made VALUES (1)\n");
  ASSERT_TRUE(WriteTestFile(dir.File("password"), AuthorPassword()));
  ProcessOptions options = Try({"--uid", kPrimaryRole, script});
  // The shell gives way to the packer, keeping the process id.
  options.argv.insert(options.argv.begin(),
                      {"/bin/sh", "-c", "exec \"$0\" \"$@\" <password >out 2>err"});
  options.working_dir = dir.path;
  const pid_t pid = StartProcess(options);
  ASSERT_GT(pid, 0);
  bool running = false;
  for (int tries = 0; tries < 300 && !running; ++tries) {
    std::string out;
    Sql(std::string("SELECT count(*) FROM pg_stat_activity WHERE usename = '") +
            kPrimaryRole +
            "' AND state = 'active' AND query LIKE '%pg_sleep(3)%'",
        &out);
    running = out == "1";
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(running);
  kill(pid, SIGINT);
  ProcessResult result = WaitProcess(pid, 60);
  const std::string out = ReadTestFile(dir.File("out"));
  EXPECT_EQ(result.exit_code, 130) << out << ReadTestFile(dir.File("err"));
  EXPECT_NE(out.find("batch 3 of 4  "), std::string::npos) << out;
  EXPECT_EQ(out.find("batch 4 of 4"), std::string::npos) << out;
  EXPECT_NE(out.find("interrupted after batch 3 of 4"), std::string::npos) << out;
  EXPECT_NE(out.find("rolled back: nothing was changed\n"), std::string::npos);
  EXPECT_EQ(Dump(), before);
}

// The password comes from standard input (or the terminal), never from the
// command line; the one typed is not shown.
TEST_P(ServerTryTest, APasswordIsReadNotTaken) {
  const std::string script = WriteScript("INSERT INTO kept VALUES (3)\n");
  ProcessResult option = RunProcess(
      Try({"--uid", kPrimaryRole, "--password", AuthorPassword(), script}));
  EXPECT_EQ(option.exit_code, 2);
  EXPECT_NE(option.err.find("unknown option --password"), std::string::npos);

  ProcessOptions wrong = Try({"--uid", kPrimaryRole, script});
  wrong.stdin_text = "not-the-password-given\r\n";
  ProcessResult refused = RunProcess(wrong);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find(std::string("could not connect to ") +
                             kPostgresSource + " as " + kPrimaryRole + ": "),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("password authentication failed"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("not-the-password"), std::string::npos);
  EXPECT_EQ(Dump(), before);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerTryTest,
                         testing::Values(kDatabases[1]), DatabaseName);

// A driver that does not roll back every statement, as SQL_TXN_CAPABLE
// tells, is refused before anything runs.
using RefusedTryTest = TryTest;

TEST_P(RefusedTryTest, NothingRunsAndNothingChanges) {
  const std::string script = WriteScript(
      "CREATE TABLE made (id int)\ngo\nINSERT INTO kept VALUES (3)\n");
  ProcessResult result = RunProcess(Try({"--uid", kPrimaryRole, script}));
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("answers SQL_TXN_CAPABLE with SQL_TC_DDL_COMMIT, "
                            "not SQL_TC_ALL"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(Dump(), before);
}

INSTANTIATE_TEST_SUITE_P(Refusing, RefusedTryTest, testing::Values(kMariadb),
                         DatabaseName);

// A script the run loads as empty (its first byte is NUL) is tried as the run
// runs it: nothing to run, exit 0; an empty file is no script at all, to the
// run as to the try. The same for a plain script and for a packed file.
TEST(TryLoadTest, AScriptCutToNothingRunsNothingAsInTheRun) {
  ScopedTempDir dir;
  const std::string nul_first("\0CREATE TABLE t (id int)\n", 26);
  ASSERT_TRUE(WriteTestFile(dir.File("settings.ini"),
                            "[DataBase]\nDBName = x\nUID = anyone\n"));
  struct Case {
    const char* script;
    bool packed;
    int exit_code;
    const char* said;
  };
  const Case kCases[] = {
      {"nul_first", false, 0, "the run executes nothing"},
      {"nul_first", true, 0, "the run executes nothing"},
      {"empty", false, 2, "is empty: the run would report the script missing"},
      {"empty", true, 2, "carries no script the run loads"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.script) + (c.packed ? " packed" : ""));
    std::string file = dir.File(std::string(c.script) + ".sql");
    ASSERT_TRUE(WriteTestFile(
        file, std::string(c.script) == "empty" ? "" : nul_first));
    if (c.packed) {
      ProcessOptions pack;
      pack.argv = {BuildFolder() + "/dbupdate-pack", "--out", file + ".bin",
                   "--base", BuildFolder() + "/dbupdate",
                   dir.File("settings.ini"), file};
      ASSERT_EQ(RunProcess(pack).exit_code, 0);
      file += ".bin";
    }
    ProcessResult result = TryOnTestDriver({file}, "any password\n");
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(c.said), std::string::npos)
        << result.out << result.err;
  }
}

// A driver whose close never returns, after the rollback: the try ends all
// the same, with the status of its batches, and says what became of the
// connection.
TEST(TryCloseTest, ACloseThatNeverReturnsDoesNotHoldTheTry) {
  ScopedTempDir dir;
  const std::string script = dir.File("script.sql");
  ASSERT_TRUE(WriteTestFile(script, "EXEC ok\ngo\nEXEC ok\n"));
  ProcessResult result =
      TryOnTestDriver({"--uid", "disconnect-blocks", script}, "any password\n");

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(result.out.ends_with(
      "rolled back: nothing was changed\n"
      "the connection did not close within 5 s: it is dropped as the program "
      "ends; nothing was committed\n"))
      << result.out;
}

TEST(TryRefusalTest, OnlyADriverThatRollsBackEverythingIsTried) {
  ScopedTempDir dir;
  const std::string script = dir.File("script.sql");
  // Were it run, this batch would fail and show.
  ASSERT_TRUE(WriteTestFile(script, "EXEC error\n"));
  // The test driver answers n for user "txn-<n>".
  const struct {
    const char* answer;
    int value;
  } kAnswers[] = {{"SQL_TC_NONE", 0},
                  {"SQL_TC_DML", 1},
                  {"SQL_TC_DDL_COMMIT", 3},
                  {"SQL_TC_DDL_IGNORE", 4}};
  for (const auto& [answer, value] : kAnswers) {
    SCOPED_TRACE(answer);
    ProcessResult result =
        TryOnTestDriver({"--uid", "txn-" + std::to_string(value), script});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(std::string("answers SQL_TXN_CAPABLE with ") +
                              answer + ", not SQL_TC_ALL"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("throw-away copy"), std::string::npos);
  }
}

// PostgreSQL's driver waits without end on a COPY from the client's input:
// such a script is not tried at all.
TEST(TryRefusalTest, CopyFromStdinIsNotTried) {
  ScopedTempDir dir;
  const std::string script = dir.File("script.sql");
  ASSERT_TRUE(WriteTestFile(script, "EXEC ok\ngo\nCOPY t FROM STDIN\n"));
  ProcessResult result = TryOnTestDriver({"--uid", "anyone", script});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("holds COPY ... FROM STDIN"), std::string::npos)
      << result.err;
}

// The try says which commit mode the real run of a packed file will use, and
// for a run in one transaction how long its transaction stayed open; it
// refuses a mode the run would refuse.
TEST(TryModeTest, TellsTheRealRunsMode) {
  ScopedTempDir dir;
  const std::string plain = dir.File("script.sql");
  ASSERT_TRUE(WriteTestFile(plain, "EXEC ok\ngo\nEXEC ok\n"));
  const struct {
    const char* settings;  ///< null: the plain script
    int exit_code;
    const char* shown;     ///< on standard output, or error when refused
    bool open_time;
  } kCases[] = {
      {"[DataBase]\nUID = u\nTransaction = SCRIPT\n", 0,
       "the real run: Transaction = SCRIPT, the whole script is one "
       "transaction, taken back at the first failure\n",
       true},
      {"[DataBase]\nUID = u\n", 0,
       "the real run: Transaction = Batch, each batch is committed as it runs\n",
       false},
      {nullptr, 0, "the real run: a plain script has no settings", false},
      {"[DataBase]\nTransaction = Sometimes\n", 2,
       "Transaction = \"Sometimes\" is neither Batch nor Script: the run refuses "
       "it and runs nothing",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.settings ? c.settings : "plain");
    std::string file = plain, archive, err;
    if (c.settings) {
      file = dir.File("packed");
      ASSERT_TRUE(MakeArchive({{"script.ini", c.settings},
                               {"script.sql", ReadTestFile(plain)}},
                              &archive, &err))
          << err;
      ASSERT_TRUE(
          WritePackedExecutable(file, BuildFolder() + "/dbupdate", archive));
    }
    ProcessResult result = TryOnTestDriver({file}, "password\n");
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    const std::string& shown = c.exit_code == 0 ? result.out : result.err;
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    EXPECT_EQ(result.out.find("the transaction stayed open for ") !=
                  std::string::npos,
              c.open_time)
        << result.out;
  }
}

}  // namespace
