// The real databases every test process shares: a SQLite file, the test
// driver, and a PostgreSQL and a MariaDB server that each start when a test
// first needs them and stop as the process ends. The process and the programs
// it starts read the same odbc.ini, written before the first test.
#pragma once

#include <map>
#include <string>

/// Data source names in the tests' odbc.ini.
extern const char kSqliteSource[];
/// A SQLite source whose database file does not exist until a run makes it.
extern const char kSqliteMistypedSource[];
extern const char kPostgresSource[];
extern const char kMariadbSource[];
/// The MariaDB source's database without the option for several statements
/// a batch.
extern const char kMariadbSingleStatementSource[];
/// The project's test driver, steered by user name and statement.
extern const char kTestDriverSource[];
/// Sources no login can reach: a driver library that is not there, and a
/// PostgreSQL and a MariaDB server that do not run.
extern const char kMissingDriverSource[];
extern const char kPostgresDownSource[];
extern const char kMariadbDownSource[];

/// PostgreSQL and MariaDB logins: the first takes the password the primary
/// stored text decodes to, the second the fallback's, the third neither.
extern const char kPrimaryRole[];
extern const char kFallbackRole[];
extern const char kUnknownRole[];

/// The environment that points a child process's ODBC driver manager at the
/// tests' odbc.ini (this process has it set already). Writes the file on the
/// first call, in a program that is not a test too.
const std::map<std::string, std::string>& TestOdbcEnvironment();

/// Starts the server behind the data source `source` if it has one and it
/// is not running yet: before a program is started to connect to it.
bool StartServerOf(const std::string& source, std::string* err);

/// Runs `sql` as superuser on the database behind `source` with the
/// database's own client (several statements ended by ';'), starting its
/// server first. `output` (may be null) gets the rows, one a line, fields
/// joined by '|'. false with `err` on failure.
bool RunSourceSql(const std::string& source, const std::string& sql,
                  std::string* output, std::string* err);

/// RunSourceSql on the SQLite, the PostgreSQL and the MariaDB source.
bool RunSqliteSql(const std::string& sql, std::string* output,
                  std::string* err);
bool RunPostgresSql(const std::string& sql, std::string* output,
                    std::string* err);
bool RunMariadbSql(const std::string& sql, std::string* output,
                   std::string* err);

/// How many logins the PostgreSQL server has refused since it started.
int PostgresRefusedLogins();

/// How many logins the MariaDB server has refused since it started; -1 when
/// it cannot tell.
int MariadbRefusedLogins();
