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
#include "platform/window_recording.h"
#include "tests/support/postgres_server.h"
#include "update/database.h"
#include "update/stored_password.h"
#include "update/test_databases.h"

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
};

const TargetDatabase kSqlite = {
    "SQLite",
    kSqliteSource,
    // The SQLite driver takes any user and password: every login is primary.
    {"anyone", nullptr, nullptr},
    "DROP TABLE IF EXISTS items; "
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20))",
    RunSqliteSql,
    nullptr};

const TargetDatabase kPostgres = {
    "PostgreSQL",
    kPostgresSource,
    {kPrimaryRole, kFallbackRole, kUnknownRole},
    "DROP TABLE IF EXISTS items; "
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20)); "
    "GRANT ALL ON items TO PUBLIC",
    RunPostgresSql,
    PostgresRefusedLogins};

const TargetDatabase kMariadb = {
    "MariaDB",
    kMariadbSource,
    {kPrimaryRole, kFallbackRole, kUnknownRole},
    "DROP TABLE IF EXISTS items; "
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20));",
    RunMariadbSql,
    MariadbRefusedLogins};

Matcher<std::string> ExpectedLine(const std::string& line,
                                  const Scenario& scenario,
                                  const TargetDatabase& database) {
  const std::string time = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";
  if (line == kConnectedLine)
    return std::string("Connected to ") + database.source;
  if (line == kStartedLine) return MatchesRegex("Update started : " + time);
  if (line == "<time>") return MatchesRegex(time);
  if (line == kMessageLine) return HasSubstr(scenario.message_part);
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
      lines.push_back(ExpectedLine(line, scenario, database));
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
  RunWorker(kTestDriverSource, "anyone", true, "EXEC ok",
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
