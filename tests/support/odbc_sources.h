// ODBC data sources of a test's own: an odbcinst.ini naming the drivers and an
// odbc.ini naming the sources, written into a folder of the test's, and the
// environment that points the driver manager at them instead of the machine's.
#pragma once

#include <map>
#include <string>
#include <vector>

/// The drivers every odbcinst.ini written here registers, by name.
extern const char kSqliteOdbcDriver[];    ///< SQLite 3, on a database file
extern const char kPostgresOdbcDriver[];  ///< PostgreSQL, ANSI entry points
extern const char kMariadbOdbcDriver[];   ///< MariaDB, several statements a batch
extern const char kTestOdbcDriver[];      ///< the project's own test driver

/// One section of odbc.ini.
struct OdbcDataSource {
  std::string name;
  std::string driver;  ///< one of the driver names above
  std::map<std::string, std::string>
      attributes;  ///< further keys, as the driver reads them
};

/// A source for the SQLite database file at `database_path` (made on first
/// use).
OdbcDataSource SqliteDataSource(const std::string& name,
                                const std::string& database_path);
/// Runs `sql` on the SQLite database file at `database_path` with the sqlite3
/// tool, bypassing ODBC. `output` (may be null) gets the rows, one a line,
/// fields joined by '|'. false with `err` on failure.
bool RunSqliteFileSql(const std::string& database_path, const std::string& sql,
                      std::string* output, std::string* err);
/// A source for `database` on a PostgreSQL server reached through its socket
/// for `port` in the folder `socket_dir`.
OdbcDataSource PostgresDataSource(const std::string& name,
                                  const std::string& socket_dir, int port,
                                  const std::string& database);
/// A source for `database` on a MariaDB server at 127.0.0.1:`port`, or, when
/// `socket` is given, on the server listening there. Batches may hold several
/// statements.
OdbcDataSource MariadbDataSource(const std::string& name, int port,
                                 const std::string& database,
                                 const std::string& socket = "");
/// A source for the test driver, which is steered by user name and statement.
OdbcDataSource TestDriverDataSource(const std::string& name);

/// Writes odbcinst.ini and odbc.ini (holding `sources`) into `dir`, replacing
/// them, and returns the environment variables that make the driver manager
/// read those two files alone: to pass to a child process, or to set in this
/// one with SetOdbcEnvironment. An empty map when a file cannot be written.
std::map<std::string, std::string> WriteOdbcSources(
    const std::string& dir, const std::vector<OdbcDataSource>& sources);

/// Sets `env` in this process. Only before the process's first ODBC call: the
/// driver manager reads these variables and its ini files once.
void SetOdbcEnvironment(const std::map<std::string, std::string>& env);
