// The database layer's results and error texts: the return codes no real
// driver gives come from the test driver, refused logins and real messages
// from SQLite, PostgreSQL and MariaDB.
#include "update/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "update/stored_password.h"
#include "tests/support/test_databases.h"

namespace {

using testing::HasSubstr;
using testing::IsEmpty;

class DatabaseTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(InitDatabaseEnvironment(), nullptr); }
  void TearDown() override { CloseAllConnections(); }
};

struct BatchCase {
  const char* sql;
  bool executed;
  testing::Matcher<std::string> error_text;
};

TEST_F(DatabaseTest, BatchResultsAndErrorTextsByReturnCode) {
  const BatchCase cases[] = {
      {"EXEC ok", true, IsEmpty()},
      // Success with information is success, and its message is not kept.
      {"EXEC info", true, IsEmpty()},
      // An UPDATE that matched no rows: a failure without a message.
      {"EXEC no-data", false, IsEmpty()},
      {"EXEC no-data-with-message", false, "no row matched the condition"},
      {"EXEC error", false, "table not found"},
      // An error the driver finds before it executes anything.
      {"PREPARE error", false, "syntax error found while preparing"},
      // Errors the driver gives no message for are described, never empty.
      {"EXEC error-without-message", false,
       "SQLExecDirect failed with return code SQL_ERROR (-1), SQLSTATE "
       "HY000, and the driver gave no message"},
      {"EXEC error-without-record", false,
       "SQLExecDirect failed with return code SQL_ERROR (-1), and the driver "
       "gave no message"},
      // Results a failure leaves uncollected go with the batch: the driver
      // would refuse the next batch on the handle while they wait.
      {"EXEC pending-error", false, "table not found"},
      {"EXEC ok", true, IsEmpty()},
      {"EXEC pending-no-data", false, IsEmpty()},
      {"EXEC ok", true, IsEmpty()},
      // Later results of a batch of several statements are collected: a
      // failure there is the batch's, a notice is not.
      {"EXEC then-error", false, "table not found"},
      {"EXEC then-info", true, IsEmpty()},
      {"EXEC then-error-without-record", false,
       "SQLMoreResults failed with return code SQL_ERROR (-1), and the "
       "driver gave no message"},
  };
  ASSERT_EQ(OpenConnection(kTestDriverSource, "anyone", "any password"),
            ConnectOutcome::kOpen);
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ExecuteBatch(c.sql), c.executed);
    EXPECT_THAT(LastErrorText(), c.error_text);
  }
}

TEST_F(DatabaseTest, LongMessageIsCutTo8191Bytes) {
  ASSERT_EQ(OpenConnection(kTestDriverSource, "anyone", ""),
            ConnectOutcome::kOpen);
  EXPECT_FALSE(ExecuteBatch("EXEC long-message"));
  std::string text = LastErrorText();
  ASSERT_EQ(text.size(), 8191u);
  for (size_t i = 0; i < text.size(); ++i)
    ASSERT_EQ(text[i], char('0' + i % 10)) << "at byte " << i;
}

struct CutCase {
  const char* sql;  ///< the message: that many 'x', then the tail
  size_t kept;      ///< bytes of the message kept
};

TEST_F(DatabaseTest, MessageCutInsideACharacterLosesThatCharacter) {
  const CutCase cases[] = {
      // The cut falls inside a character of two, three and four bytes.
      {"EXEC padded 8190 \xC3\xA9", 8190},
      {"EXEC padded 8189 \xE2\x82\xAC", 8189},
      {"EXEC padded 8188 \xF0\x9F\x98\x80", 8188},
      // A character that ends at the cut stays.
      {"EXEC padded 8189 \xC3\xA9", 8191},
      // Not UTF-8 before the cut (Latin-1): every byte stays.
      {"EXEC padded 8189 \xE9\xC3\xA9", 8191},
  };
  ASSERT_EQ(OpenConnection(kTestDriverSource, "anyone", ""),
            ConnectOutcome::kOpen);
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_FALSE(ExecuteBatch(c.sql));
    std::string text = LastErrorText();
    EXPECT_EQ(text.size(), c.kept);
    // Only the tail was cut: the message's own bytes are kept as they came.
    std::string message = std::string(c.sql).substr(12);
    message = std::string(std::stoul(message), 'x') +
              message.substr(message.find(' ') + 1);
    EXPECT_TRUE(text == message.substr(0, c.kept)) << "bytes changed";
  }
}

struct ConnectCase {
  const char* user;
  ConnectOutcome outcome;
  testing::Matcher<std::string> error_text;
};

TEST_F(DatabaseTest, ConnectResultsAndErrorTexts) {
  const ConnectCase cases[] = {
      {"anyone", ConnectOutcome::kOpen, IsEmpty()},
      {"connect-with-info", ConnectOutcome::kOpen, IsEmpty()},
      // The driver manager puts its name in front of messages at connect.
      {"refuse", ConnectOutcome::kRefused, HasSubstr("password refused")},
      {"refuse-silently", ConnectOutcome::kRefused,
       "SQLConnect failed with return code SQL_ERROR (-1), and the driver "
       "gave no message"},
      // Logged in, but not even the connection's own statement can be made.
      {"no-statements", ConnectOutcome::kUnusable,
       HasSubstr("statement memory exhausted")},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(OpenConnection(kTestDriverSource, c.user, "secret"), c.outcome);
    EXPECT_THAT(LastErrorText(), c.error_text);
    EXPECT_EQ(ExecuteBatch("EXEC ok"), c.outcome == ConnectOutcome::kOpen);
  }
}

TEST_F(DatabaseTest, UnknownDataSourceIsRefusedWithTheDriverManagersMessage) {
  EXPECT_EQ(OpenConnection("no_such_source", "anyone", ""),
            ConnectOutcome::kRefused);
  EXPECT_THAT(LastErrorText(), HasSubstr("not found"));
}

// Batches run on the statement handle made at connect: a connection that
// refuses every further handle still runs them.
TEST_F(DatabaseTest, BatchesNeedNoStatementHandleOfTheirOwn) {
  ASSERT_EQ(OpenConnection(kTestDriverSource, "no-batch-statements", ""),
            ConnectOutcome::kOpen);
  EXPECT_TRUE(ExecuteBatch("EXEC ok"));
  EXPECT_TRUE(ExecuteBatch("EXEC then-info"));
  EXPECT_THAT(LastErrorText(), IsEmpty());
}

TEST_F(DatabaseTest, ErrorTextLifecycle) {
  ASSERT_EQ(OpenConnection(kTestDriverSource, "anyone", ""),
            ConnectOutcome::kOpen);
  EXPECT_FALSE(ExecuteBatch("EXEC error"));
  // Without a connection nothing runs and the last message stays.
  CloseAllConnections();
  EXPECT_FALSE(ExecuteBatch("EXEC ok"));
  EXPECT_EQ(LastErrorText(), "table not found");
  CloseAllConnections();  // closing twice is harmless

  // Opening clears it; so does the next batch.
  ASSERT_EQ(OpenConnection(kTestDriverSource, "anyone", ""),
            ConnectOutcome::kOpen);
  EXPECT_THAT(LastErrorText(), IsEmpty());
  EXPECT_FALSE(ExecuteBatch("EXEC error"));
  EXPECT_TRUE(ExecuteBatch("EXEC ok"));
  EXPECT_THAT(LastErrorText(), IsEmpty());

  // Opening again replaces the open connection.
  EXPECT_EQ(OpenConnection(kTestDriverSource, "refuse", ""),
            ConnectOutcome::kRefused);
  EXPECT_FALSE(ExecuteBatch("EXEC ok"));
  EXPECT_THAT(LastErrorText(), HasSubstr("password refused"));
}

TEST_F(DatabaseTest, EnvironmentIsMadeOnce) {
  EXPECT_EQ(InitDatabaseEnvironment(), InitDatabaseEnvironment());
}

TEST(DatabaseBeforeEnvironmentTest, ConnectFailsAndLeavesErrorTextAlone) {
  // A child process of its own: the environment is process-wide.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool connected = OpenConnection(kTestDriverSource, "refuse", "") ==
                         ConnectOutcome::kOpen;
        std::exit(!connected && LastErrorText().empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DatabaseTest, SqliteRunsBatchesAndReportsItsMessages) {
  std::string err, rows;
  ASSERT_TRUE(
      RunSqliteSql("DROP TABLE IF EXISTS layer; "
                   "CREATE TABLE layer (id INTEGER, name TEXT)",
                   nullptr, &err))
      << err;
  ASSERT_EQ(OpenConnection(kSqliteSource, "", ""), ConnectOutcome::kOpen);
  EXPECT_TRUE(ExecuteBatch("INSERT INTO layer VALUES (1, 'one')"));
  EXPECT_TRUE(
      ExecuteBatch("\r\n\tUPDATE layer SET name = 'ONE' WHERE id = 1\r\n"));
  EXPECT_FALSE(ExecuteBatch("UPDATE layer SET name = 'x' WHERE id = 99"));
  EXPECT_THAT(LastErrorText(), IsEmpty());
  EXPECT_FALSE(ExecuteBatch("INSERT INTO missing_table VALUES (1)"));
  EXPECT_THAT(LastErrorText(), HasSubstr("missing_table"));
  ASSERT_TRUE(RunSqliteSql("SELECT id, name FROM layer", &rows, &err)) << err;
  EXPECT_EQ(rows, "1|ONE");
}

TEST_F(DatabaseTest, PostgresChecksPasswordsAndReportsItsMessages) {
  std::string err, rows;
  ASSERT_TRUE(
      RunPostgresSql("DROP TABLE IF EXISTS layer; "
                     "CREATE TABLE layer (id INTEGER, name TEXT); "
                     "GRANT ALL ON layer TO PUBLIC",
                     nullptr, &err))
      << err;
  const std::string primary = DecodeStoredPassword(PrimaryStoredPassword);
  EXPECT_EQ(OpenConnection(kPostgresSource, kPrimaryRole, "wrong password"),
            ConnectOutcome::kRefused);
  EXPECT_THAT(LastErrorText(), HasSubstr("password authentication failed"));

  ASSERT_EQ(OpenConnection(kPostgresSource, kPrimaryRole, primary),
            ConnectOutcome::kOpen)
      << LastErrorText();
  EXPECT_TRUE(ExecuteBatch("INSERT INTO layer VALUES (1, 'one')"));
  EXPECT_FALSE(ExecuteBatch("UPDATE layer SET name = 'x' WHERE id = 99"));
  EXPECT_THAT(LastErrorText(), IsEmpty());
  EXPECT_FALSE(ExecuteBatch("INSERT INTO missing_table VALUES (1)"));
  EXPECT_THAT(LastErrorText(), HasSubstr("missing_table"));
  ASSERT_TRUE(RunPostgresSql("SELECT id, name FROM layer", &rows, &err)) << err;
  EXPECT_EQ(rows, "1|one");
}

TEST_F(DatabaseTest, MariadbChecksPasswordsAndReportsItsMessages) {
  std::string err, rows;
  ASSERT_TRUE(
      RunMariadbSql("DROP TABLE IF EXISTS layer; "
                    "CREATE TABLE layer (id INTEGER PRIMARY KEY, "
                    "name TEXT);",
                    nullptr, &err))
      << err;
  const std::string primary = DecodeStoredPassword(PrimaryStoredPassword);
  EXPECT_EQ(OpenConnection(kMariadbSource, kPrimaryRole, "wrong password"),
            ConnectOutcome::kRefused);
  EXPECT_THAT(LastErrorText(), HasSubstr("Access denied"));

  ASSERT_EQ(OpenConnection(kMariadbSource, kPrimaryRole, primary),
            ConnectOutcome::kOpen)
      << LastErrorText();
  EXPECT_TRUE(ExecuteBatch("INSERT INTO layer VALUES (1, 'one')"));
  // Unlike the other drivers, MariaDB's reports an UPDATE that matches no
  // rows as plain success.
  EXPECT_TRUE(ExecuteBatch("UPDATE layer SET name = 'x' WHERE id = 99"));
  EXPECT_THAT(LastErrorText(), IsEmpty());
  EXPECT_FALSE(ExecuteBatch("INSERT INTO missing_table VALUES (1)"));
  EXPECT_THAT(LastErrorText(), HasSubstr("missing_table"));
  ASSERT_TRUE(RunMariadbSql("SELECT id, name FROM layer;", &rows, &err)) << err;
  EXPECT_EQ(rows, "1|one");
}

// What a batch of several statements does on each driver, and what it leaves
// behind when a later statement fails; after each batch the connection takes
// the next one.
struct SeveralStatementsCase {
  const char* database;
  const char* source;
  const char* user;
  bool (*run_sql)(const std::string& sql, std::string* output,
                  std::string* err);
  const char* batch;
  bool executed;
  testing::Matcher<std::string> error_text;
  const char* rows;  ///< the table afterwards, by id
};

TEST_F(DatabaseTest, SeveralStatementsInABatchByDriver) {
  const char kTwo[] =
      "INSERT INTO several VALUES (1);\nINSERT INTO several VALUES (2)";
  const char kSecondFails[] =
      "INSERT INTO several VALUES (1);\nINSERT INTO several VALUES (1);\n"
      "INSERT INTO several VALUES (3)";
  const SeveralStatementsCase cases[] = {
      {"SQLite", kSqliteSource, "", RunSqliteSql, kTwo, false,
       HasSubstr("only one SQL statement allowed"), ""},
      {"SQLite, DDL first", kSqliteSource, "", RunSqliteSql,
       "CREATE TABLE other (id INTEGER);\nINSERT INTO several VALUES (1)", true,
       IsEmpty(), "1"},
      {"PostgreSQL", kPostgresSource, kPrimaryRole, RunPostgresSql, kTwo, true,
       IsEmpty(), "1\n2"},
      // One transaction: the statement before the failing one is undone.
      {"PostgreSQL", kPostgresSource, kPrimaryRole, RunPostgresSql,
       kSecondFails, false, HasSubstr("several_pkey"), ""},
      {"MariaDB", kMariadbSource, kPrimaryRole, RunMariadbSql, kTwo, true,
       IsEmpty(), "1\n2"},
      // Each statement commits on its own: the first one stays.
      {"MariaDB", kMariadbSource, kPrimaryRole, RunMariadbSql, kSecondFails,
       false, HasSubstr("Duplicate entry '1'"), "1"},
  };
  const std::string primary = DecodeStoredPassword(PrimaryStoredPassword);
  for (const SeveralStatementsCase& c : cases) {
    SCOPED_TRACE(std::string(c.database) + ": " + c.batch);
    std::string err, rows;
    ASSERT_TRUE(
        c.run_sql("DROP TABLE IF EXISTS several; DROP TABLE IF EXISTS other; "
                  "CREATE TABLE several (id INTEGER PRIMARY KEY);",
                  nullptr, &err))
        << err;
    if (c.run_sql == RunPostgresSql) {
      ASSERT_TRUE(c.run_sql("GRANT ALL ON several TO PUBLIC", nullptr, &err));
    }
    ASSERT_EQ(OpenConnection(c.source, c.user, primary), ConnectOutcome::kOpen)
        << LastErrorText();
    EXPECT_EQ(ExecuteBatch(c.batch), c.executed);
    EXPECT_THAT(LastErrorText(), c.error_text);
    EXPECT_TRUE(ExecuteBatch("INSERT INTO several VALUES (9)"))
        << LastErrorText();
    CloseAllConnections();
    ASSERT_TRUE(c.run_sql("SELECT id FROM several WHERE id < 9 ORDER BY id;",
                          &rows, &err))
        << err;
    EXPECT_EQ(rows, c.rows);
  }
}

}  // namespace
