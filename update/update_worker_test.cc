// The update run's outcomes, one table of scenarios played against each real
// database: the log it leaves, top line first, the progress figures it showed,
// and what the database holds afterwards.
#include "update/update_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/log.h"
#include "app/run_state.h"
#include "tests/support/window_recording.h"
#include "tests/support/postgres_server.h"
#include "update/database.h"
#include "update/stored_password.h"
#include "tests/support/test_databases.h"

namespace {

using testing::HasSubstr;
using testing::Matcher;
using testing::MatchesRegex;

// Stand-ins in expected log lines for what differs from run to run.
const char kConnectedLine[] = "<Connected to the source>";
const char kStartedLine[] = "<Update started : time>";
const char kMessageLine[] = "<the database's message>";
const char kReasonLine[] = "<why the login was refused>";

// The log of every successful run.
const std::vector<std::string> kFinishedLines = {"Database update finished!",
                                                 " ", "Update at 100 %",
                                                 kStartedLine, kConnectedLine};

enum class Login { kPrimary, kFallback, kUnknown };

// By Login: the logins the server refuses in a run. Each stored password is
// tried once, the primary first, and only until one is accepted.
const int kRefusedLogins[] = {0, 1, 2};

struct Scenario {
  const char* name;
  Login login;
  bool script_loaded;
  std::string script;
  std::vector<std::string> lines;  ///< top first
  std::vector<int> progress;       ///< the progress line's figures, each once
  std::string rows;                ///< "SELECT id, name FROM items ORDER BY id"
  const char* message_part = "";   ///< what the database's message names
};

const Scenario kScenarios[] = {
    {"several batches succeed",
     Login::kPrimary,
     true,
     "INSERT INTO items VALUES (1, 'one')\n"
     "go\n"
     "INSERT INTO items VALUES (2, 'two')\r\n"
     "GO\r\n"
     "UPDATE items SET name = 'TWO' WHERE id = 2\n",
     kFinishedLines,
     {0, 31, 64, 100},
     "1|one\n2|TWO"},
    {"an UPDATE matching no rows does not stop the run",
     Login::kPrimary,
     true,
     "INSERT INTO items VALUES (1, 'one')\n"
     "go\n"
     "UPDATE items SET name = 'none' WHERE id = 99\n"
     "go\n"
     "INSERT INTO items VALUES (2, 'two')",
     kFinishedLines,
     {0, 31, 71, 100},
     "1|one\n2|two"},
    {"a failing middle batch stops the run and keeps the earlier ones",
     Login::kPrimary,
     true,
     "INSERT INTO items VALUES (1, 'one')\n"
     "go\n"
     "INSERT INTO missing_table\nVALUES (1)\n"
     "go\n"
     "INSERT INTO items VALUES (2, 'two')",
     {"\nINSERT INTO missing_table\nVALUES (1)", "Script Error : ",
      kMessageLine, " ", "Update at 34 %", kStartedLine, kConnectedLine},
     {0, 34},
     "1|one",
     "missing_table"},
    {"a refused primary password falls back to the second one",
     Login::kFallback,
     true,
     "INSERT INTO items VALUES (1, 'one')",
     kFinishedLines,
     {0, 2, 100},
     "1|one"},
    {"both passwords refused",
     Login::kUnknown,
     true,
     "INSERT INTO items VALUES (1, 'one')",
     {kReasonLine, "Could not connect to database."},
     {},
     ""},
    {"no script",
     Login::kPrimary,
     false,
     "INSERT INTO items VALUES (1, 'one')",
     {"<time>", "Script File not found !", "Error : Please contact Orvanel"},
     {},
     ""},
    {"an empty script runs no batch and finishes",
     Login::kPrimary,
     true,
     "",
     kFinishedLines,
     {0, 100},
     ""},
};

// A real database for the scenarios: its source, its users and its tools.
struct TargetDatabase {
  const char* name;
  const char* source;
  const char* users[3];  ///< by Login; null where the database cannot refuse
  const char* make_items_sql;
  bool (*run_sql)(const std::string& sql, std::string* output,
                  std::string* err);
  /// The logins the server has refused so far; null where it refuses none.
  int (*refused_logins)();
  /// Every table with its columns, and the rows of items and made.
  const char* dump_sql;
};

const TargetDatabase kSqlite = {
    "SQLite",
    kSqliteSource,
    // The SQLite driver takes any user and password: every login is primary.
    {"anyone", nullptr, nullptr},
    "DROP TABLE IF EXISTS items; "
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20))",
    RunSqliteSql,
    nullptr,
    ".dump"};

const TargetDatabase kPostgres = {
    "PostgreSQL",
    kPostgresSource,
    {kPrimaryRole, kFallbackRole, kUnknownRole},
    "DROP TABLE IF EXISTS items; "
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20)); "
    "GRANT ALL ON items TO PUBLIC",
    RunPostgresSql,
    PostgresRefusedLogins,
    "SELECT table_name, column_name, data_type FROM information_schema.columns "
    "WHERE table_schema = 'public' ORDER BY 1, 2; "
    "SELECT * FROM items ORDER BY 1"};

const TargetDatabase kMariadb = {
    "MariaDB",
    kMariadbSource,
    {kPrimaryRole, kFallbackRole, kUnknownRole},
    "DROP TABLE IF EXISTS items; "
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20));",
    RunMariadbSql,
    MariadbRefusedLogins,
    "SELECT table_name FROM information_schema.tables "
    "WHERE table_schema = DATABASE() ORDER BY 1; "
    "SELECT * FROM items ORDER BY 1;"};

Matcher<std::string> ExpectedLine(const std::string& line,
                                  const char* message_part,
                                  const TargetDatabase& database) {
  const std::string time = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";
  if (line == kConnectedLine)
    return std::string("Connected to ") + database.source;
  if (line == kStartedLine) return MatchesRegex("Update started : " + time);
  if (line == "<time>") return MatchesRegex(time);
  if (line == kMessageLine) return HasSubstr(message_part);
  if (line == kReasonLine) return testing::Not(testing::IsEmpty());
  return line;
}

// The figures of every progress line the run wrote, in order.
std::vector<int> ProgressFigures() {
  std::vector<int> figures;
  const std::string insert = "insert 1 0 Update at ",
                    replace = "replace 1 1 Update at ";
  for (const std::string& call : RecordedCalls()) {
    for (const std::string& prefix : {insert, replace})
      if (call.rfind(prefix, 0) == 0)
        figures.push_back(std::stoi(call.substr(prefix.size())));
  }
  return figures;
}

// Runs the worker on a thread of its own, as the program does, into a fresh
// recorded window; leaves the connection for the caller to close.
void RunWorker(const std::string& source, const std::string& user,
               bool script_loaded, const std::string& script,
               const std::string& transaction = "Batch",
               const std::string& stop_reason = "") {
  ResetRecording();
  kRecordingWindowBackend.create_window("update", 0, 0, 800, 300);
  kRecordingWindowBackend.create_list(kLogListId, 0, 70, 800, 181, nullptr);
  kRecordingWindowBackend.create_button(kCloseButtonId, "Close", 700, 260, 90,
                                        25, nullptr);
  kRecordingWindowBackend.hide_control(kCloseButtonId);
  SetLogWindow(&kRecordingWindowBackend);
  ClearRunState();
  g_run_state.DbName = source;
  g_run_state.DbUser = user;
  g_run_state.DbPassword = "from the settings file, never used";
  g_run_state.ScriptText = script;
  g_run_state.ScriptStatus = script_loaded ? 1 : 0;
  g_run_state.StopReason = stop_reason;
  g_run_state.Transaction = transaction;
  std::thread worker(UpdateWorker);
  worker.join();
  SetLogWindow(nullptr);
}

class UpdateWorkerTest : public testing::TestWithParam<const TargetDatabase*> {
};

TEST_P(UpdateWorkerTest, Scenarios) {
  const TargetDatabase& database = *GetParam();
  for (const Scenario& scenario : kScenarios) {
    const char* user = database.users[int(scenario.login)];
    if (!user) continue;
    SCOPED_TRACE(std::string(database.name) + ": " + scenario.name);
    std::string err, rows;
    ASSERT_TRUE(database.run_sql(database.make_items_sql, nullptr, &err))
        << err;
    const int refused_before =
        database.refused_logins ? database.refused_logins() : 0;

    RunWorker(database.source, user, scenario.script_loaded, scenario.script);
    CloseAllConnections();

    if (database.refused_logins) {
      EXPECT_EQ(database.refused_logins() - refused_before,
                kRefusedLogins[int(scenario.login)]);
    }

    std::vector<Matcher<std::string>> lines;
    for (const std::string& line : scenario.lines)
      lines.push_back(ExpectedLine(line, scenario.message_part, database));
    EXPECT_THAT(RecordedListLines(kLogListId),
                testing::ElementsAreArray(lines));
    EXPECT_EQ(ProgressFigures(), scenario.progress);
    EXPECT_TRUE(RecordedControlVisible(kCloseButtonId));
    EXPECT_EQ(RecordedCalls().back(), "show 3");
    ASSERT_TRUE(
        database.run_sql("SELECT id, name FROM items ORDER BY id", &rows, &err))
        << err;
    EXPECT_EQ(rows, scenario.rows);
    const bool batch_failed = scenario.message_part[0] != '\0';
    EXPECT_EQ(g_run_state.ScriptStatus,
              scenario.script_loaded && !batch_failed);
    EXPECT_EQ(g_run_state.ConnectResult,
              scenario.lines.back() == kConnectedLine);
    // Wiped once the connection is made or refused.
    if (scenario.script_loaded) {
      EXPECT_EQ(g_run_state.DbPassword, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealDatabases, UpdateWorkerTest,
                         testing::Values(&kSqlite, &kPostgres, &kMariadb),
                         [](const auto& info) {
                           return std::string(info.param->name);
                         });

// Why no connection could be made, for the last login tried, under the line
// that says so; and never a password, even from a driver that repeats the
// login in its message.
struct RefusedCase {
  const char* name;
  const char* source;
  const char* user;
  Matcher<std::string> reason;
};

TEST(UpdateWorkerRefusedTest, TheDriversReasonFollowsWithoutSecrets) {
  const std::string primary = DecodeStoredPassword(PrimaryStoredPassword);
  const std::string fallback = DecodeStoredPassword(FallbackStoredPassword);
  std::string err;
  ASSERT_TRUE(RunMariadbSql("SELECT 1;", nullptr, &err)) << err;
  // A login whose connection slots are all taken: it has none.
  ASSERT_TRUE(RunPostgresSql(
      "DROP ROLE IF EXISTS no_slots_login; CREATE ROLE no_slots_login LOGIN "
      "CONNECTION LIMIT 0 PASSWORD " + SqlLiteral(fallback),
      nullptr, &err))
      << err;
  const RefusedCase cases[] = {
      {"driver library missing", kMissingDriverSource, "anyone",
       HasSubstr("Can't open lib")},
      {"unknown data source", "no_such_source", "anyone",
       HasSubstr("Data source name not found")},
      {"wrong password, PostgreSQL", kPostgresSource, kUnknownRole,
       HasSubstr("password authentication failed for user \"unknown_login\"")},
      {"wrong password, MariaDB", kMariadbSource, kUnknownRole,
       HasSubstr("Access denied for user 'unknown_login'")},
      {"server down, PostgreSQL", kPostgresDownSource, kPrimaryRole,
       HasSubstr("No such file or directory")},
      {"server down, MariaDB", kMariadbDownSource, kPrimaryRole,
       HasSubstr("Can't connect to local server")},
      {"no slots left, PostgreSQL", kPostgresSource, "no_slots_login",
       HasSubstr("too many connections for role \"no_slots_login\"")},
      {"a driver that repeats the login", kTestDriverSource,
       "refuse-echoing-login",
       testing::EndsWith("login refused for DSN=test_driver;"
                         "UID=refuse-echoing-login;Pwd=********; "
                         "(password \"********\")")},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunWorker(c.source, c.user, true, "SELECT 1");
    const std::vector<std::string> lines = RecordedListLines(kLogListId);
    EXPECT_THAT(lines,
                testing::ElementsAre(c.reason, "Could not connect to database."));
    for (const std::string& line : lines)
      for (const std::string& secret :
           {primary, fallback, std::string(PrimaryStoredPassword),
            std::string(FallbackStoredPassword)})
        EXPECT_THAT(line, testing::Not(HasSubstr(secret)));
    EXPECT_TRUE(RecordedControlVisible(kCloseButtonId));
  }
}

// Transaction = Script: the whole script one transaction, with scripts that
// make a table, add rows and alter a table.
const char kTakenBack[] =
    "Every batch was taken back: the database is as it was before the update.";

struct ScriptTransactionRun {
  const char* name;
  bool postgres_only;
  std::string script;
  std::vector<std::string> lines;  ///< top first
  const char* message_part;        ///< "" for a run that commits
};

const ScriptTransactionRun kScriptTransactionRuns[] = {
    {"every batch is committed at the end",
     false,
     "CREATE TABLE made (id INTEGER PRIMARY KEY)\n"
     "go\n"
     "INSERT INTO made VALUES (1)\n"
     "go\n"
     "ALTER TABLE items ADD COLUMN note VARCHAR(20)\n"
     "go\n"
     "UPDATE items SET note = 'kept'\n"
     "go\n"
     "UPDATE items SET note = 'none' WHERE id = 99\n"
     "go\n"
     "INSERT INTO items VALUES (8, 'eight', 'new')\n",
     kFinishedLines,
     ""},
    {"a failing middle batch takes back every batch, DDL included",
     false,
     "INSERT INTO items VALUES (8, 'eight')\n"
     "go\n"
     "CREATE TABLE made (id INTEGER PRIMARY KEY)\n"
     "go\n"
     "ALTER TABLE items ADD COLUMN note VARCHAR(20)\n"
     "go\n"
     "INSERT INTO made VALUES (1)\n"
     "go\n"
     "INSERT INTO missing_table VALUES (1)\n"
     "go\n"
     "INSERT INTO made VALUES (2)\n",
     {kTakenBack, "\nINSERT INTO missing_table VALUES (1)", "Script Error : ",
      kMessageLine, " ", "Update at 71 %", kStartedLine, kConnectedLine},
     "missing_table"},
    // The constraint is checked only when the transaction commits.
    {"a deferred constraint that fails at the commit keeps nothing",
     true,
     "CREATE TABLE made (id INTEGER PRIMARY KEY)\n"
     "go\n"
     "ALTER TABLE items ADD COLUMN made_id INTEGER REFERENCES made (id) "
     "DEFERRABLE INITIALLY DEFERRED\n"
     "go\n"
     "UPDATE items SET made_id = 5\n",
     {kTakenBack, "The update could not be committed: <the database's message>",
      " ", "Update at 83 %", kStartedLine, kConnectedLine},
     "violates foreign key constraint"},
};

class ScriptTransactionTest : public UpdateWorkerTest {};

TEST_P(ScriptTransactionTest, CommitsAllOrNothing) {
  const TargetDatabase& database = *GetParam();
  for (const ScriptTransactionRun& run : kScriptTransactionRuns) {
    if (run.postgres_only && &database != &kPostgres) continue;
    SCOPED_TRACE(std::string(database.name) + ": " + run.name);
    std::string err, before, after, rows;
    ASSERT_TRUE(database.run_sql(std::string("DROP TABLE IF EXISTS items; "
                                             "DROP TABLE IF EXISTS made; ") +
                                     database.make_items_sql +
                                     "; INSERT INTO items VALUES (7, 'seven')",
                                 nullptr, &err))
        << err;
    // The script alters items: it must be the login's own.
    if (&database == &kPostgres) {
      ASSERT_TRUE(database.run_sql(
          std::string("ALTER TABLE items OWNER TO ") + kPrimaryRole, nullptr, &err))
          << err;
    }
    ASSERT_TRUE(database.run_sql(database.dump_sql, &before, &err)) << err;

    RunWorker(database.source, database.users[0], true, run.script, "script");
    CloseAllConnections();

    std::vector<Matcher<std::string>> lines;
    for (const std::string& line : run.lines) {
      const std::string message = "<the database's message>";
      if (line.ends_with(message))
        lines.push_back(testing::AllOf(
            testing::StartsWith(line.substr(0, line.size() - message.size())),
            HasSubstr(run.message_part)));
      else
        lines.push_back(ExpectedLine(line, run.message_part, database));
    }
    EXPECT_THAT(RecordedListLines(kLogListId), testing::ElementsAreArray(lines));
    EXPECT_EQ(RecordedCalls().back(), "show 3");
    ASSERT_TRUE(database.run_sql(database.dump_sql, &after, &err)) << err;
    if (run.message_part[0]) {
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_TRUE(database.run_sql("SELECT id, name, note FROM items ORDER BY id; "
                                 "SELECT id FROM made",
                                 &rows, &err))
        << err;
    EXPECT_EQ(rows, "7|seven|kept\n8|eight|new\n1");
  }
}

INSTANTIATE_TEST_SUITE_P(RealDatabases, ScriptTransactionTest,
                         testing::Values(&kSqlite, &kPostgres),
                         [](const auto& info) {
                           return std::string(info.param->name);
                         });

// MariaDB's driver commits data definitions by itself: the run refuses to
// start and leaves the database alone.
TEST(ScriptTransactionMariadbTest, IsRefusedAndRunsNothing) {
  std::string err, before, after;
  ASSERT_TRUE(RunMariadbSql(std::string("DROP TABLE IF EXISTS made; ") +
                                kMariadb.make_items_sql,
                            nullptr, &err))
      << err;
  ASSERT_TRUE(RunMariadbSql(kMariadb.dump_sql, &before, &err)) << err;
  RunWorker(kMariadbSource, kPrimaryRole, true,
            "CREATE TABLE made (id INTEGER)\ngo\nINSERT INTO items VALUES (1, 'one')",
            "Script");
  CloseAllConnections();
  EXPECT_THAT(RecordedListLines(kLogListId),
              testing::ElementsAre(
                  "This database cannot take back every statement of a script "
                  "(its driver answers SQL_TC_DDL_COMMIT, not SQL_TC_ALL): "
                  "nothing was run.",
                  std::string("Connected to ") + kMariadbSource));
  EXPECT_EQ(RecordedCalls().back(), "show 3");
  ASSERT_TRUE(RunMariadbSql(kMariadb.dump_sql, &after, &err)) << err;
  EXPECT_EQ(after, before);
}

// What the test driver makes of the transaction's end, and a value that is
// neither mode, which is refused before anything connects.
TEST(UpdateWorkerTestDriverTest, ScriptTransactionEnds) {
  const struct {
    const char* user;
    const char* transaction;
    const char* script;
    std::vector<std::string> top_lines;  ///< the log's first lines
  } kCases[] = {
      {"anyone", "Sometimes", "EXEC ok",
       {"Transaction = \"Sometimes\" in script.ini is neither Batch nor "
        "Script: nothing was run."}},
      {"anyone", "", "EXEC ok",
       {"Transaction = \"\" in script.ini is neither Batch nor Script: "
        "nothing was run."}},
      {"anyone", "Script", "EXEC ok\ngo\nEXEC link-lost\ngo\nEXEC ok",
       {"The connection to the database was lost: nothing of the update was "
        "committed, the database is as it was before.",
        "\nEXEC link-lost", "Script Error : ", "server closed the connection"}},
      {"end-tran-fails", "Script", "EXEC ok",
       {"The batches could not be taken back: rollback refused; nothing of the "
        "update was committed, and the database drops the transaction when "
        "the connection ends.",
        "The update could not be committed: commit refused", " "}},
      {"link-lost-at-commit", "Script", "EXEC ok",
       {"The connection to the database was lost at the commit: the update "
        "was committed whole or not at all; check the database to see which.",
        "The update could not be committed: communication link failure", " "}},
      {"txn-1", "Script", "EXEC ok",
       {"This database cannot take back every statement of a script (its "
        "driver answers SQL_TC_DML, not SQL_TC_ALL): nothing was run.",
        "Connected to test_driver"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.transaction + " " + c.script);
    RunWorker(kTestDriverSource, c.user, true, c.script, c.transaction);
    CloseAllConnections();
    std::vector<std::string> lines = RecordedListLines(kLogListId);
    // A refused value is the whole log: nothing was connected.
    if (c.top_lines.size() > 1)
      lines.resize(std::min(lines.size(), c.top_lines.size()));
    EXPECT_EQ(lines, c.top_lines);
    EXPECT_EQ(RecordedCalls().back(), "show 3");
  }
}

// A batch that fails without a message stops the run only when the driver
// reported an error; "no rows" lets it go on.
TEST(UpdateWorkerTestDriverTest, ErrorWithoutMessageStopsTheRun) {
  RunWorker(kTestDriverSource, "anyone", true,
            "EXEC no-data\ngo\nEXEC error-without-message\ngo\nEXEC ok");
  CloseAllConnections();
  EXPECT_THAT(
      RecordedListLines(kLogListId),
      testing::ElementsAre(
          "\nEXEC error-without-message", "Script Error : ",
          "SQLExecDirect failed with return code SQL_ERROR (-1), SQLSTATE "
          "HY000, and the driver gave no message",
          " ", "Update at 30 %", MatchesRegex("Update started : .*"),
          "Connected to test_driver"));
  EXPECT_EQ(g_run_state.ScriptStatus, 0);
}

// A login that is accepted on a connection that cannot be used is reported
// as such, and the fallback password is not tried: it was not the password.
TEST(UpdateWorkerTestDriverTest, UnusableConnectionIsNotTakenForARefusal) {
  RunWorker(kTestDriverSource, "no-statements", true, "EXEC ok");
  EXPECT_THAT(RecordedListLines(kLogListId),
              testing::ElementsAre(
                  "Could not connect to database.",
                  "The login to test_driver was accepted, but the connection "
                  "could not be used: statement memory exhausted"));
  EXPECT_EQ(g_run_state.DbPassword, "");  // wiped after the attempt
  EXPECT_EQ(g_run_state.ConnectResult, 0);
}

// What unpacking found wrong stops the run before any password is decoded.
TEST(UpdateWorkerTestDriverTest, AStopReasonRunsNothing) {
  RunWorker(kTestDriverSource, "anyone", true, "EXEC ok", "Batch",
            "The entry a.txt cannot be written to /tmp/a.txt: held by a folder");
  EXPECT_THAT(RecordedListLines(kLogListId),
              testing::ElementsAre("Nothing was run.",
                                   "The entry a.txt cannot be written to "
                                   "/tmp/a.txt: held by a folder"));
  EXPECT_TRUE(RecordedControlVisible(kCloseButtonId));
  EXPECT_EQ(g_run_state.DbPassword, "from the settings file, never used");
  EXPECT_EQ(g_run_state.ConnectResult, 0);
}

TEST(UpdateWorkerTestDriverTest,
     PausesAfterEachSuccessfulBatchAndAfterTheLoop) {
  const auto start = std::chrono::steady_clock::now();
  RunWorker(kTestDriverSource, "anyone", true,
            "EXEC ok\ngo\nEXEC info\ngo\nEXEC no-data\ngo   \ngo\nEXEC ok");
  CloseAllConnections();
  // Three successful batches, then the end of the loop: four pauses at least.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(400));
  EXPECT_EQ(RecordedListLines(kLogListId).front(), "Database update finished!");
}

}  // namespace
