// The data sources the database layer and worker tests connect to, set up
// once per test process before its first ODBC call: a SQLite file, the test
// driver, and a PostgreSQL and a MariaDB server that each start when a test
// first needs them.
#pragma once

#include <string>

/// Data source names in the process's odbc.ini.
extern const char kSqliteSource[];
extern const char kPostgresSource[];
extern const char kMariadbSource[];
extern const char kTestDriverSource[];
/// Sources no login can reach: a driver library that is not there, and a
/// PostgreSQL and a MariaDB server that do not run.
extern const char kMissingDriverSource[];
extern const char kPostgresDownSource[];
extern const char kMariadbDownSource[];

/// PostgreSQL and MariaDB logins: the first takes the password the primary stored
/// text decodes to, the second the fallback's, the third neither.
extern const char kPrimaryRole[];
extern const char kFallbackRole[];
extern const char kUnknownRole[];

/// Runs `sql` on the SQLite source's file with the sqlite3 tool. `output`
/// (may be null) gets the rows, one a line, fields joined by '|'.
bool RunSqliteSql(const std::string& sql, std::string* output,
                  std::string* err);

/// Runs `sql` as superuser on the PostgreSQL source's database, starting the
/// cluster and adding the three roles first if it is not running yet.
bool RunPostgresSql(const std::string& sql, std::string* output,
                    std::string* err);

/// How many logins the PostgreSQL server has refused since it started.
int PostgresRefusedLogins();

/// Runs `sql` (statements ended by ';') as superuser on the MariaDB source's
/// database, starting the server and adding the three logins first if it is
/// not running yet.
bool RunMariadbSql(const std::string& sql, std::string* output,
                   std::string* err);

/// How many logins the MariaDB server has refused since it started; -1 when
/// it cannot tell.
int MariadbRefusedLogins();
