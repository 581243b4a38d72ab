// The end-to-end suite's environment: data sources written once, the
// PostgreSQL and MariaDB servers started once for the whole test program.
#include "tests/e2e/e2e_setup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "tests/support/mariadb_server.h"
#include "tests/support/odbc_sources.h"
#include "tests/support/postgres_server.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/server_logins.h"

const char kSqliteSourceName[] = "e2e_sqlite";
const char kPostgresSourceName[] = "e2e_postgres";
const char kMariadbSourceName[] = "e2e_mariadb";
const char kMariadbSingleSourceName[] = "e2e_mariadb_single";
const char kTestDriverSourceName[] = "e2e_test_driver";
const char kSqliteMistypedSourceName[] = "e2e_sqlite_mistyped";
const char kPrimaryLogin[] = "e2e_primary";
const char kFallbackLogin[] = "e2e_fallback";
const char kUnknownLogin[] = "e2e_unknown";

namespace {

struct EndToEndWorld {
  ScopedTempDir dir;
  PostgresServer postgres;
  MariadbServer mariadb;
  std::map<std::string, std::string> odbc_env;
};

// Global: the suite's databases, from SetUp to TearDown.
std::unique_ptr<EndToEndWorld> g_world;

std::string SqlitePath() { return g_world->dir.File("e2e.sqlite"); }

class EndToEndEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    g_world = std::make_unique<EndToEndWorld>();
    std::string err;
    ASSERT_TRUE(g_world->postgres.Start(g_world->dir.path, &err)) << err;
    ASSERT_TRUE(AddStoredPasswordLogins(g_world->postgres, kPrimaryLogin,
                                        kFallbackLogin, kUnknownLogin, &err))
        << err;
    ASSERT_TRUE(g_world->mariadb.Start(g_world->dir.path, &err)) << err;
    ASSERT_TRUE(AddStoredPasswordLogins(g_world->mariadb, kPrimaryLogin,
                                        kFallbackLogin, kUnknownLogin, &err))
        << err;
    OdbcDataSource mariadb_single = MariadbDataSource(
        kMariadbSingleSourceName, g_world->mariadb.port,
        g_world->mariadb.database);
    mariadb_single.attributes.erase("Option");
    g_world->odbc_env = WriteOdbcSources(
        g_world->dir.path,
        {SqliteDataSource(kSqliteSourceName, SqlitePath()),
         SqliteDataSource(kSqliteMistypedSourceName,
                          g_world->dir.File("e2e-mistyped.sqlite")),
         PostgresDataSource(kPostgresSourceName, g_world->postgres.cluster_dir,
                            g_world->postgres.port,
                            g_world->postgres.database),
         MariadbDataSource(kMariadbSourceName, g_world->mariadb.port,
                           g_world->mariadb.database),
         mariadb_single, TestDriverDataSource(kTestDriverSourceName)});
    ASSERT_FALSE(g_world->odbc_env.empty());
  }
  void TearDown() override { g_world.reset(); }
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new EndToEndEnvironment);

}  // namespace

const std::map<std::string, std::string>& TestOdbcEnvironment() {
  return g_world->odbc_env;
}

std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(out.substr(start, end - start));
  if (start < out.size()) lines.push_back(out.substr(start));
  return lines;
}

std::string PackDistributable(const std::string& dir, const std::string& name,
                              const std::string& source, const std::string& user,
                              const char* script, std::string* err,
                              const std::string& more_settings) {
  std::string settings = dir + "/" + name + ".ini";
  std::string script_path = dir + "/" + name + ".sql";
  WriteTestFile(settings,
                "[DataBase]\r\nDBName = " + source + "\r\nUID = " + user +
                    "\r\nPWD = \r\n" + more_settings);
  ProcessOptions pack;
  pack.argv = {DBUPDATE_PACKER_PATH, "--out", dir + "/" + name,
               "--base", DBUPDATE_TOOL_PATH, settings};
  // An empty script file loads as no script at all.
  WriteTestFile(script_path, script ? script : "");
  pack.argv.push_back(script_path);
  ProcessResult packed = RunProcess(pack);
  if (packed.exit_code != 0) {
    *err = "dbupdate-pack failed: " + packed.err;
    return "";
  }
  return dir + "/" + name;
}

ProcessOptions DistributableRun(const std::string& exe, const std::string& tmpdir,
                                const std::string& display) {
  ProcessOptions run;
  run.argv = {exe};
  run.env = TestOdbcEnvironment();
  run.env["TMPDIR"] = tmpdir;
  run.env["DISPLAY"] = display.empty() ? kUnsetVariable : display;
  run.env["WAYLAND_DISPLAY"] = kUnsetVariable;
  run.timeout_seconds = 120;
  return run;
}

bool QueryTestDatabase(const std::string& source, const std::string& sql,
                       std::string* rows, std::string* err) {
  if (source == kPostgresSourceName)
    return g_world->postgres.RunSql(sql, rows, err);
  if (source == kMariadbSourceName || source == kMariadbSingleSourceName)
    return g_world->mariadb.RunSql(sql, rows, err);
  return RunSqliteFileSql(SqlitePath(), sql, rows, err);
}

bool DropTestTable(const std::string& source, const std::string& table,
                   std::string* err) {
  return QueryTestDatabase(source, "DROP TABLE IF EXISTS " + table, nullptr,
                           err);
}

pid_t StartWithOutputInFiles(const ProcessOptions& run, const std::string& out,
                             const std::string& err) {
  ProcessOptions redirected = run;
  // The shell replaces itself with the program: the id stays the program's.
  redirected.argv = {"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>\"$2\"",
                     run.argv[0], out, err};
  return StartProcess(redirected);
}

void PreloadIntoTool(ProcessOptions* run, const char* library) {
  run->env["LD_PRELOAD"] = library;
  // A sanitizer runtime wants to come first among the loaded libraries.
  const char* asan = getenv("ASAN_OPTIONS");
  run->env["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + ":verify_asan_link_order=0";
}

void FailThreadStarts(ProcessOptions* run) {
  PreloadIntoTool(run, THREAD_START_FAILURE_SHIM);
}

std::string SlowScript(const std::string& table, bool fail_at_end) {
  std::string script = "CREATE TABLE " + table + " (id INTEGER)";
  for (int row = 1; row <= kSlowBatches; ++row)
    script += "\ngo\nINSERT INTO " + table + " VALUES (" +
              std::to_string(row) + ")";
  if (fail_at_end) script += "\ngo\nINSERT INTO no_such_table VALUES (0)";
  return script;
}

int SqliteRowCount(const std::string& table) {
  std::string rows, err;
  if (!QueryTestDatabase(kSqliteSourceName, "SELECT count(*) FROM " + table,
                         &rows, &err)) {
    std::fprintf(stderr, "counting the rows of %s: %s\n", table.c_str(),
                 err.c_str());
    return -1;
  }
  return std::atoi(rows.c_str());
}

void WaitForSqliteRows(const std::string& table, int rows) {
  // A deadline, not a count of tries: a read may wait out the busy timeout.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (SqliteRowCount(table) < rows && Clock::now() < deadline)
    usleep(100000);
}
