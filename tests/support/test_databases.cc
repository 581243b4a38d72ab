// The tests' databases: odbc.ini written once per process, before any test
// runs, and each server started on first need, then stopped after the last
// test (or, in a program that is not a test, as it ends).
#include "tests/support/test_databases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/support/mariadb_server.h"
#include "tests/support/odbc_sources.h"
#include "tests/support/postgres_server.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/server_logins.h"

const char kSqliteSource[] = "sqlite_updates";
const char kSqliteMistypedSource[] = "sqlite_mistyped";
const char kPostgresSource[] = "postgres_updates";
const char kMariadbSource[] = "mariadb_updates";
const char kMariadbSingleStatementSource[] = "mariadb_single_statement";
const char kTestDriverSource[] = "test_driver";
const char kMissingDriverSource[] = "missing_driver";
const char kPostgresDownSource[] = "postgres_down";
const char kMariadbDownSource[] = "mariadb_down";

const char kPrimaryRole[] = "primary_login";
const char kFallbackRole[] = "fallback_login";
const char kUnknownRole[] = "unknown_login";

namespace {

struct TestDatabases {
  ScopedTempDir dir;
  std::map<std::string, std::string> odbc_env;
  PostgresServer postgres;
  std::string postgres_failure;  // why the cluster did not start, once tried
  MariadbServer mariadb;
  std::string mariadb_failure;  // why the server did not start, once tried
};

// Global: this process's databases, from the first use to the last test (or
// to the end of the process).
std::unique_ptr<TestDatabases> g_databases;

std::string SqlitePath() { return g_databases->dir.File("updates.sqlite"); }
std::string MistypedSqlitePath() {
  return g_databases->dir.File("mistyped.sqlite");
}

// Every server is reached through the unix socket in its folder, whose path
// is known before the server starts: the driver manager reads odbc.ini once
// per process, and a server starts later, when a test first needs it.
TestDatabases& Databases() {
  if (g_databases) return *g_databases;
  g_databases = std::make_unique<TestDatabases>();
  const std::string& dir = g_databases->dir.path;
  OdbcDataSource mariadb_single = MariadbDataSource(
      kMariadbSingleStatementSource, 0, g_databases->mariadb.database,
      MariadbServer::SocketPath(dir));
  mariadb_single.attributes.erase("Option");
  // No waiting for the disk: the file goes with the process, a program a test
  // kills loses nothing the system has been given, and a benchmark on it
  // would measure the disk.
  OdbcDataSource sqlite = SqliteDataSource(kSqliteSource, SqlitePath());
  sqlite.attributes["SyncPragma"] = "OFF";
  g_databases->odbc_env = WriteOdbcSources(
      dir,
      {sqlite,
       SqliteDataSource(kSqliteMistypedSource, MistypedSqlitePath()),
       PostgresDataSource(kPostgresSource, PostgresServer::ClusterDir(dir),
                          PostgresServer::port, g_databases->postgres.database),
       MariadbDataSource(kMariadbSource, 0, g_databases->mariadb.database,
                         MariadbServer::SocketPath(dir)),
       mariadb_single, TestDriverDataSource(kTestDriverSource),
       {kMissingDriverSource, dir + "/libmissing_odbc_driver.so", {}},
       PostgresDataSource(kPostgresDownSource, dir + "/no_server",
                          PostgresServer::port, "updates"),
       MariadbDataSource(kMariadbDownSource, 0, "updates",
                         dir + "/no_server.sock")});
  SetOdbcEnvironment(g_databases->odbc_env);
  return *g_databases;
}

class TestDatabasesEnvironment : public testing::Environment {
 public:
  void SetUp() override { ASSERT_FALSE(Databases().odbc_env.empty()); }
  void TearDown() override { g_databases.reset(); }
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new TestDatabasesEnvironment);

// Starts `server` with the three logins unless it runs already; false with
// `err` saying why it is not running. A server that failed is not tried
// again.
template <typename Server>
bool StartOnce(Server& server, bool running, const char* name,
               std::string& failure, std::string* err) {
  if (failure.empty() && running) return true;
  if (failure.empty()) {
    std::string why;
    if (server.Start(Databases().dir.path, &why) &&
        AddStoredPasswordLogins(server, kPrimaryRole, kFallbackRole,
                                kUnknownRole, &why))
      return true;
    failure = std::string(name) + " did not start: " + why;
  }
  *err = failure;
  return false;
}

bool StartPostgres(std::string* err) {
  TestDatabases& databases = Databases();
  return StartOnce(databases.postgres, databases.postgres.running,
                   "PostgreSQL", databases.postgres_failure, err);
}

bool StartMariadb(std::string* err) {
  TestDatabases& databases = Databases();
  return StartOnce(databases.mariadb, databases.mariadb.pid > 0, "MariaDB",
                   databases.mariadb_failure, err);
}

bool IsMariadbSource(const std::string& source) {
  return source == kMariadbSource || source == kMariadbSingleStatementSource;
}

}  // namespace

const std::map<std::string, std::string>& TestOdbcEnvironment() {
  return Databases().odbc_env;
}

bool StartServerOf(const std::string& source, std::string* err) {
  if (source == kPostgresSource) return StartPostgres(err);
  if (IsMariadbSource(source)) return StartMariadb(err);
  return true;
}

bool RunSourceSql(const std::string& source, const std::string& sql,
                  std::string* output, std::string* err) {
  TestDatabases& databases = Databases();
  if (source == kSqliteSource)
    return RunSqliteFileSql(SqlitePath(), sql, output, err);
  if (source == kSqliteMistypedSource)
    return RunSqliteFileSql(MistypedSqlitePath(), sql, output, err);
  if (source == kPostgresSource)
    return StartPostgres(err) && databases.postgres.RunSql(sql, output, err);
  if (IsMariadbSource(source))
    return StartMariadb(err) && databases.mariadb.RunSql(sql, output, err);
  *err = "no database client for the data source " + source;
  return false;
}

bool RunSqliteSql(const std::string& sql, std::string* output,
                  std::string* err) {
  return RunSourceSql(kSqliteSource, sql, output, err);
}

bool RunPostgresSql(const std::string& sql, std::string* output,
                    std::string* err) {
  return RunSourceSql(kPostgresSource, sql, output, err);
}

bool RunMariadbSql(const std::string& sql, std::string* output,
                   std::string* err) {
  return RunSourceSql(kMariadbSource, sql, output, err);
}

int PostgresRefusedLogins() { return Databases().postgres.RefusedLogins(); }

int MariadbRefusedLogins() {
  std::string status, err;
  if (!RunMariadbSql("SHOW GLOBAL STATUS LIKE 'Access_denied_errors';",
                     &status, &err))
    return -1;
  const size_t bar = status.find('|');
  return bar == std::string::npos ? -1 : std::atoi(status.c_str() + bar + 1);
}
