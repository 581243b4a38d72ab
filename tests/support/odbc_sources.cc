// Test ini files for the driver manager. The driver libraries' paths come from
// the build.
#include "tests/support/odbc_sources.h"

#include <stdlib.h>

#include "tests/support/scoped_temp_dir.h"
#include "tests/support/subprocess.h"

const char kSqliteOdbcDriver[] = "SQLite3";
const char kPostgresOdbcDriver[] = "PostgreSQL ANSI";
const char kMariadbOdbcDriver[] = "MariaDB";
const char kTestOdbcDriver[] = "dbupdate test driver";

namespace {

struct DriverLibrary {
  const char* name;
  const char* path;
};

const DriverLibrary kDriverLibraries[] = {
    {kSqliteOdbcDriver, DBUPDATE_SQLITE_ODBC_DRIVER},
    {kPostgresOdbcDriver, DBUPDATE_POSTGRES_ODBC_DRIVER},
    {kMariadbOdbcDriver, DBUPDATE_MARIADB_ODBC_DRIVER},
    {kTestOdbcDriver, DBUPDATE_TEST_ODBC_DRIVER},
};

// The drivers stay loaded until the process ends, so that a leak report
// from the sanitizers can still name the driver it comes from.
std::string OdbcInstIni() {
  std::string ini;
  for (const DriverLibrary& driver : kDriverLibraries)
    ini += std::string("[") + driver.name + "]\nDriver = " + driver.path +
           "\nSetup = " + driver.path + "\nDontDLClose = 1\n\n";
  return ini;
}

std::string OdbcIni(const std::vector<OdbcDataSource>& sources) {
  std::string ini;
  for (const OdbcDataSource& source : sources) {
    ini += "[" + source.name + "]\nDriver = " + source.driver + "\n";
    for (const auto& [key, value] : source.attributes)
      ini += key + " = " + value + "\n";
    ini += "\n";
  }
  return ini;
}

}  // namespace

OdbcDataSource SqliteDataSource(const std::string& name,
                                const std::string& database_path) {
  // A busy timeout lets a test read the file while a connection is open.
  return {name,
          kSqliteOdbcDriver,
          {{"Database", database_path}, {"Timeout", "5000"}}};
}

OdbcDataSource PostgresDataSource(const std::string& name,
                                  const std::string& socket_dir, int port,
                                  const std::string& database) {
  // A server name that is a folder is a unix socket's, to the driver.
  return {name,
          kPostgresOdbcDriver,
          {{"Servername", socket_dir},
           {"Port", std::to_string(port)},
           {"Database", database},
           {"SSLmode", "disable"}}};
}

OdbcDataSource MariadbDataSource(const std::string& name, int port,
                                 const std::string& database,
                                 const std::string& socket) {
  // Option bit 26 lets a batch hold several statements.
  OdbcDataSource source = {name,
                           kMariadbOdbcDriver,
                           {{"Server", "127.0.0.1"},
                            {"Port", std::to_string(port)},
                            {"Database", database},
                            {"Option", "67108864"}}};
  if (!socket.empty()) {
    source.attributes["Server"] = "localhost";
    source.attributes["Socket"] = socket;
  }
  return source;
}

OdbcDataSource TestDriverDataSource(const std::string& name) {
  return {name, kTestOdbcDriver, {}};
}

std::map<std::string, std::string> WriteOdbcSources(
    const std::string& dir, const std::vector<OdbcDataSource>& sources) {
  const std::string odbc_ini = dir + "/odbc.ini";
  if (!WriteTestFile(dir + "/odbcinst.ini", OdbcInstIni()) ||
      !WriteTestFile(odbc_ini, OdbcIni(sources)))
    return {};
  // ODBCSYSINI names the folder of the system-wide odbcinst.ini and odbc.ini,
  // ODBCINI the user's odbc.ini: both end up being ours.
  return {{"ODBCSYSINI", dir},
          {"ODBCINSTINI", "odbcinst.ini"},
          {"ODBCINI", odbc_ini}};
}

void SetOdbcEnvironment(const std::map<std::string, std::string>& env) {
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
}

bool RunSqliteFileSql(const std::string& database_path, const std::string& sql,
                      std::string* output, std::string* err) {
  ProcessOptions options;
  // A busy timeout, as the test sources have: a program under test may be
  // committing at the moment of the read, and without it sqlite3 gives up at
  // once with "database is locked".
  options.argv = {"/usr/bin/sqlite3", "-batch", "-bail", "-cmd", ".timeout 5000",
                  database_path};
  // On its input rather than its command line, which has a length limit.
  options.stdin_text = sql;
  ProcessResult result = RunProcess(options);
  if (result.exit_code != 0 || !result.err.empty()) {
    *err = "sqlite3 failed on \"" + sql.substr(0, 200) + "\": " + result.err;
    return false;
  }
  if (output) {
    *output = result.out;
    while (!output->empty() && output->back() == '\n') output->pop_back();
  }
  return true;
}
