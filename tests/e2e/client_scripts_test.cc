// Scripts as people save them for each database's own client (sqlite3, psql,
// mariadb), packed and run by the tool: each either makes what the client
// makes of the same bytes, or draws the packer's warning and ends, by itself,
// with the driver's message; a script that would never end is not packed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/e2e_setup.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using testing::HasSubstr;

struct ClientScriptCase {
  const char* name;
  const char* source;
  const char* table;   ///< dropped, then made by `setup` (or the script)
  const char* setup;   ///< run by the client before each side; may be ""
  const char* script;  ///< one batch, the same bytes for the tool and client
  const char* warning;    ///< what the packer warns about; "" for none
  const char* message;    ///< the driver's message that stops the run, or ""
  const char* tool_rows;  ///< the table after a failed run
};

const ClientScriptCase kCases[] = {
    // A UTF-8 byte-order mark, as Windows editors save it, is left out.
    {"UTF-8 mark on SQLite", kSqliteSource, "cs_mark_sqlite", "",
     "\xEF\xBB\xBF" "CREATE TABLE cs_mark_sqlite (id INTEGER);\n"
     "INSERT INTO cs_mark_sqlite VALUES (1);\n",
     "", "", ""},
    {"UTF-8 mark on PostgreSQL", kPostgresSource, "cs_mark_pg", "",
     "\xEF\xBB\xBF" "CREATE TABLE cs_mark_pg (id int);\n"
     "INSERT INTO cs_mark_pg VALUES (1);\n",
     "", "", ""},
    {"UTF-8 mark on MariaDB", kMariadbSource, "cs_mark_maria", "",
     "\xEF\xBB\xBF" "CREATE TABLE cs_mark_maria (id int);\n"
     "INSERT INTO cs_mark_maria VALUES (1);\n",
     "", "", ""},
    // Shapes a driver refuses: warned about, and the run stops with the
    // driver's message, before anything of the batch is made.
    {"comment after a statement on SQLite", kSqliteSource, "cs_comment",
     "CREATE TABLE cs_comment (id INTEGER);",
     "INSERT INTO cs_comment VALUES (1); -- first row\n",
     "a comment after a statement's ';'", "only one SQL statement allowed", ""},
    {"'?' in a comment on SQLite", kSqliteSource, "cs_question",
     "CREATE TABLE cs_question (id INTEGER);",
     "INSERT INTO cs_question VALUES (1) -- is this needed?\n",
     "a '?' or an apostrophe in a comment", "unbound parameters in query", ""},
    {"jsonb operator ? on PostgreSQL", kPostgresSource, "cs_jsonb",
     "CREATE TABLE cs_jsonb (id int, j jsonb); GRANT ALL ON cs_jsonb TO PUBLIC;",
     "INSERT INTO cs_jsonb SELECT 1, '{\"a\": 1}' "
     "WHERE '{\"a\": 1}'::jsonb ? 'a';\n",
     "a '?' outside strings and comments", "Parameters exist but IPD", ""},
    // What the warning says to write instead runs as the client runs it.
    {"jsonb_exists on PostgreSQL", kPostgresSource, "cs_jsonb_exists",
     "CREATE TABLE cs_jsonb_exists (id int); "
     "GRANT ALL ON cs_jsonb_exists TO PUBLIC;",
     "INSERT INTO cs_jsonb_exists SELECT 1 "
     "WHERE jsonb_exists('{\"a\": 1}', 'a');\n",
     "", "", ""},
    // The driver reports the failure, but runs the statement after it.
    {"SELECT among several statements on MariaDB", kMariadbSource,
     "cs_select", "CREATE TABLE cs_select (id int PRIMARY KEY);",
     "INSERT INTO cs_select VALUES (1); SELECT 1; "
     "INSERT INTO cs_select VALUES (1); INSERT INTO cs_select VALUES (9);\n",
     "a SELECT in a batch of several statements", "Duplicate entry '1'",
     "1\n9"},
    {"several statements without a SELECT on MariaDB", kMariadbSource,
     "cs_no_select", "CREATE TABLE cs_no_select (id int PRIMARY KEY);",
     "INSERT INTO cs_no_select VALUES (1); INSERT INTO cs_no_select VALUES (1); "
     "INSERT INTO cs_no_select VALUES (9);\n",
     "", "Duplicate entry '1'", "1"},
};

std::string Rows(const ClientScriptCase& c) {
  std::string rows, err;
  EXPECT_TRUE(RunSourceSql(c.source,
                                std::string("SELECT * FROM ") + c.table +
                                    " ORDER BY 1;",
                                &rows, &err))
      << err;
  return rows;
}

void Reset(const ClientScriptCase& c) {
  std::string err;
  ASSERT_TRUE(DropTestTable(c.source, c.table, &err)) << err;
  if (c.setup[0]) {
    ASSERT_TRUE(RunSourceSql(c.source, c.setup, nullptr, &err)) << err;
  }
}

ProcessResult Pack(const ScopedTempDir& dir, const std::string& source,
                   const std::string& script,
                   std::vector<std::string> options = {}) {
  WriteTestFile(dir.File("script.ini"),
                "[DataBase]\r\nDBName = " + source +
                    "\r\nUID = " + kPrimaryRole + "\r\n");
  WriteTestFile(dir.File("script.sql"), script);
  ProcessOptions pack;
  pack.argv = {DBUPDATE_PACKER_PATH, "--out", dir.File("update"), "--base",
               DBUPDATE_TOOL_PATH};
  pack.argv.insert(pack.argv.end(), options.begin(), options.end());
  pack.argv.push_back(dir.File("script.ini"));
  pack.argv.push_back(dir.File("script.sql"));
  return RunProcess(pack);
}

TEST(ClientScriptTest, RunsAsTheClientRunsItOrIsWarnedAbout) {
  for (const ClientScriptCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    Reset(c);
    ProcessResult packed = Pack(dir, c.source, c.script);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    std::filesystem::create_directory(dir.File("tmp"));
    ProcessResult run =
        RunProcess(DistributableRun(dir.File("update"), dir.File("tmp")));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string tool_rows = Rows(c);

    // The client, on the same bytes; it stops at its first error.
    Reset(c);
    std::string client_rows, err;
    RunSourceSql(c.source, c.script, nullptr, &err);
    client_rows = Rows(c);

    if (c.message[0] == '\0') {
      EXPECT_THAT(run.out, HasSubstr("Database update finished!\n"));
    } else {
      EXPECT_THAT(run.out, HasSubstr(c.message));
      EXPECT_THAT(run.out, HasSubstr("Script Error : "));
      EXPECT_EQ(tool_rows, c.tool_rows);
    }
    if (c.warning[0] == '\0') {
      EXPECT_EQ(packed.err, "");
      EXPECT_EQ(tool_rows, client_rows);
      EXPECT_NE(tool_rows, "");
    } else {
      EXPECT_THAT(packed.err, HasSubstr(std::string("batch 1, line 1: ") +
                                        c.warning));
      EXPECT_NE(client_rows, tool_rows) << "the client runs it otherwise";
    }
  }
}

// SQLite's driver makes a database file that is not there: a mistyped file
// name connects to a new, empty database rather than failing.
TEST(ClientScriptTest, SqliteConnectsToAMissingFileAsANewDatabase) {
  ScopedTempDir dir;
  ASSERT_EQ(Pack(dir, kSqliteMistypedSource,
                 "INSERT INTO cs_parts VALUES (1)").exit_code, 0);
  std::filesystem::create_directory(dir.File("tmp"));
  ProcessResult run =
      RunProcess(DistributableRun(dir.File("update"), dir.File("tmp")));
  EXPECT_THAT(run.out, HasSubstr("Connected to sqlite_mistyped\n"));
  EXPECT_THAT(run.out, HasSubstr("no such table: cs_parts"));
}

// PostgreSQL's driver never returns from a COPY that waits for the client's
// input: such a script is not packed unless forced, and not tried.
TEST(ClientScriptTest, CopyFromStdinIsNotPacked) {
  ScopedTempDir dir;
  const std::string script =
      "CREATE TABLE cs_copy (id int);\nCOPY cs_copy FROM STDIN;\n";
  ProcessResult packed = Pack(dir, kPostgresSource, script);
  EXPECT_EQ(packed.exit_code, 1);
  EXPECT_THAT(packed.err, HasSubstr("batch 1, line 2: COPY ... FROM STDIN"));
  EXPECT_THAT(packed.err, HasSubstr("--force packs it all the same"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("update")));
  EXPECT_EQ(Pack(dir, kPostgresSource, script, {"--force"}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("update")));
}

}  // namespace
