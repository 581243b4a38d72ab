// A GoogleTest environment that writes the process's odbc.ini before any test
// runs, and stops the database servers after the last one.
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
const char kPostgresSource[] = "postgres_updates";
const char kMariadbSource[] = "mariadb_updates";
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
  PostgresServer postgres;
  std::string postgres_failure;  // why the cluster did not start, once tried
  MariadbServer mariadb;
  std::string mariadb_failure;  // why the server did not start, once tried
};

// Global: this process's test databases, from SetUp to TearDown.
std::unique_ptr<TestDatabases> g_databases;

class TestDatabasesEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    g_databases = std::make_unique<TestDatabases>();
    // The cluster starts later, where its socket is named now: odbc.ini is
    // read only once per process.
    const std::string& dir = g_databases->dir.path;
    SetOdbcEnvironment(WriteOdbcSources(
        dir, {SqliteDataSource(kSqliteSource, dir + "/updates.sqlite"),
              PostgresDataSource(kPostgresSource, PostgresServer::ClusterDir(dir),
                                 PostgresServer::port,
                                 g_databases->postgres.database),
              // Through the socket: its path is known before the server
              // starts, its port is not.
              MariadbDataSource(kMariadbSource, 0,
                                g_databases->mariadb.database,
                                MariadbServer::SocketPath(dir)),
              TestDriverDataSource(kTestDriverSource),
              {kMissingDriverSource, dir + "/libmissing_odbc_driver.so", {}},
              PostgresDataSource(kPostgresDownSource, dir + "/no_server",
                                 PostgresServer::port, "updates"),
              MariadbDataSource(kMariadbDownSource, 0, "updates",
                                dir + "/no_server.sock")}));
  }
  void TearDown() override { g_databases.reset(); }
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new TestDatabasesEnvironment);

bool StartPostgres(std::string* err) {
  PostgresServer& server = g_databases->postgres;
  if (!server.Start(g_databases->dir.path, err))
    return false;
  return AddStoredPasswordLogins(server, kPrimaryRole, kFallbackRole,
                                 kUnknownRole, err);
}

}  // namespace

bool RunSqliteSql(const std::string& sql, std::string* output,
                  std::string* err) {
  return RunSqliteFileSql(g_databases->dir.File("updates.sqlite"), sql, output,
                          err);
}

bool RunPostgresSql(const std::string& sql, std::string* output,
                    std::string* err) {
  std::string& failure = g_databases->postgres_failure;
  if (failure.empty() && !g_databases->postgres.running &&
      !StartPostgres(&failure))
    failure = "PostgreSQL did not start: " + failure;
  if (!failure.empty()) {
    *err = failure;
    return false;
  }
  return g_databases->postgres.RunSql(sql, output, err);
}

bool RunMariadbSql(const std::string& sql, std::string* output,
                   std::string* err) {
  MariadbServer& server = g_databases->mariadb;
  std::string& failure = g_databases->mariadb_failure;
  if (failure.empty() && server.pid <= 0 &&
      (!server.Start(g_databases->dir.path, &failure) ||
       !AddStoredPasswordLogins(server, kPrimaryRole, kFallbackRole,
                                kUnknownRole, &failure)))
    failure = "MariaDB did not start: " + failure;
  if (!failure.empty()) {
    *err = failure;
    return false;
  }
  return server.RunSql(sql, output, err);
}

int PostgresRefusedLogins() { return g_databases->postgres.RefusedLogins(); }

int MariadbRefusedLogins() {
  std::string status, err;
  if (!RunMariadbSql("SHOW GLOBAL STATUS LIKE 'Access_denied_errors';",
                     &status, &err))
    return -1;
  const size_t bar = status.find('|');
  return bar == std::string::npos ? -1 : std::atoi(status.c_str() + bar + 1);
}
