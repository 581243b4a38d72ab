// The cost of one batch against the cost of the statement itself: the packed
// tool runs 2000 small INSERT batches on the console, with the pause after
// each batch taken out by a preloaded nanosleep, less the same run with one
// batch; against a plain ODBC loop in this process that allocates, prepares,
// executes and frees one statement handle per INSERT on the same data source.
// On SQLite, PostgreSQL and MariaDB, each started here; the loop once more
// with SQLMoreResults after each statement, as the tool calls it. Medians of
// kRuns runs; a measurement to read, nothing is asserted.
// Usage: bench_batch_cost [TOOL]
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/odbc_sources.h"
#include "tests/support/postgres_server.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/server_logins.h"
#include "tests/support/subprocess.h"
#include "update/stored_password.h"

namespace {

constexpr int kRuns = 7;
constexpr int kBatches = 2000;
const char kLogin[] = "bench_primary";

std::string Insert(int row) {
  return "INSERT INTO bench_rows VALUES (" + std::to_string(row) + ")";
}

bool Pack(const std::string& tool, const ScopedTempDir& dir,
          const std::string& source, const std::string& name, int batches) {
  // No go line after the last batch: a batch of a bare line break is a
  // syntax error on MariaDB.
  std::string script = Insert(0);
  for (int i = 1; i < batches; ++i) script += "\r\ngo\r\n" + Insert(i);
  if (!WriteTestFile(
          dir.File(name + ".ini"),
          "[DataBase]\r\nDBName=" + source + "\r\nUID=" + kLogin + "\r\n") ||
      !WriteTestFile(dir.File(name + ".sql"), script))
    return false;
  ProcessOptions pack;
  pack.argv = {DBUPDATE_PACKER_PATH,
               "--out",
               dir.File(name),
               "--base",
               tool,
               dir.File(name + ".ini"),
               dir.File(name + ".sql")};
  if (RunProcess(pack).exit_code != 0) return false;
  return chmod(dir.File(name).c_str(), 0755) == 0;
}

// The wall and CPU time of a run, or of the loop; a negative wall time when
// it failed.
struct Cost {
  double seconds = -1;
  double cpu_seconds = 0;
};

double CpuSecondsOfThisProcess() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One run of the packed `exe`.
Cost TimeTool(const std::string& exe,
              const std::map<std::string, std::string>& env) {
  const double start = NowSeconds();
  ProcessEnd end;
  std::string log = RunForOutput({exe}, env, &end);
  if (log.find("Database update finished!") == std::string::npos) {
    std::printf("%s did not finish:\n%s\n", exe.c_str(), log.c_str());
    return {};
  }
  return {end.at - start, end.cpu_seconds};
}

// kBatches INSERTs through plain ODBC calls on an open connection. With
// `collect`, each statement's further results are asked for too, as the tool
// must.
Cost TimeRawLoop(SQLHENV environment, const std::string& source, bool collect) {
  SQLHDBC connection = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection);
  const std::string password = DecodeStoredPassword(PrimaryStoredPassword);
  SQLRETURN connected = SQLConnect(connection, (SQLCHAR*)source.c_str(),
                                   SQL_NTS, (SQLCHAR*)kLogin, SQL_NTS,
                                   (SQLCHAR*)password.c_str(), SQL_NTS);
  Cost cost;
  if (SQL_SUCCEEDED(connected)) {
    const double start = NowSeconds();
    const double cpu_start = CpuSecondsOfThisProcess();
    bool all = true;
    for (int i = 0; i < kBatches && all; ++i) {
      // The text the tool sends: after the first, each batch begins with the
      // line break of the go line before it.
      const std::string sql = (i ? "\r\n" : "") + Insert(i);
      SQLHSTMT statement = SQL_NULL_HSTMT;
      SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement);
      all = SQL_SUCCEEDED(
                SQLPrepare(statement, (SQLCHAR*)sql.c_str(), SQL_NTS)) &&
            SQL_SUCCEEDED(SQLExecute(statement)) &&
            (!collect || SQLMoreResults(statement) == SQL_NO_DATA);
      SQLFreeHandle(SQL_HANDLE_STMT, statement);
    }
    if (all)
      cost = {NowSeconds() - start, CpuSecondsOfThisProcess() - cpu_start};
    SQLDisconnect(connection);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, connection);
  if (cost.seconds < 0)
    std::printf("%s: the ODBC loop failed\n", source.c_str());
  return cost;
}

struct Database {
  const char* name;
  const char* source;
  std::function<bool(const std::string& sql, std::string* err)> run_sql;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string tool = argc > 1 ? argv[1] : DBUPDATE_TOOL_PATH;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  ScopedTempDir dir;
  std::string err;
  PostgresServer postgres;
  MariadbServer mariadb;
  if (!postgres.Start(dir.path, &err) ||
      !AddStoredPasswordLogins(postgres, kLogin, "bench_fallback",
                               "bench_unknown", &err) ||
      !mariadb.Start(dir.path, &err) ||
      !AddStoredPasswordLogins(mariadb, kLogin, "bench_fallback",
                               "bench_unknown", &err)) {
    std::printf("%s\n", err.c_str());
    return 0;
  }
  const std::string sqlite_file = dir.File("bench.sqlite");
  OdbcDataSource sqlite = SqliteDataSource("bench_sqlite", sqlite_file);
  // No waiting for the disk: it would only add noise on both sides.
  sqlite.attributes["SyncPragma"] = "OFF";
  std::map<std::string, std::string> env = WriteOdbcSources(
      dir.path,
      {sqlite,
       PostgresDataSource("bench_postgres", postgres.cluster_dir, postgres.port,
                          postgres.database),
       MariadbDataSource("bench_mariadb", mariadb.port, mariadb.database)});
  SetOdbcEnvironment(env);
  const char kTable[] = "CREATE TABLE bench_rows (n INTEGER)";
  const Database databases[] = {
      {"SQLite", "bench_sqlite",
       [&](const std::string& sql, std::string* err) {
         return RunSqliteFileSql(sqlite_file, sql, nullptr, err);
       }},
      {"PostgreSQL", "bench_postgres",
       [&](const std::string& sql, std::string* err) {
         return postgres.RunSql(sql + "; GRANT ALL ON bench_rows TO PUBLIC",
                                nullptr, err);
       }},
      {"MariaDB", "bench_mariadb",
       [&](const std::string& sql, std::string* err) {
         return mariadb.RunSql(sql, nullptr, err);
       }},
  };

  SetConsoleRunWithoutPauses(&env, dir.File("tmp"), NO_SLEEP_LIBRARY_PATH);

  SQLHENV environment = SQL_NULL_HENV;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment);
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3,
                0);

  std::printf(
      "%d INSERT batches, pauses taken out, median of %d runs; per batch: the\n"
      "tool (less a 1-batch run), a prepare/execute loop, and that loop\n"
      "collecting each statement's results as the tool does\n"
      "(wall time; then the client side's CPU time, which the machine's load\n"
      "disturbs less: the tool's process against this one during the loop)\n"
      "                  tool run  1-batch   tool/batch  loop/batch  ratio  "
      "+results  ratio\n",
      kBatches, kRuns);
  for (const Database& database : databases) {
    const std::string many = std::string(database.source) + "_many",
                      one = std::string(database.source) + "_one";
    if (!database.run_sql(kTable, &err) ||
        !Pack(tool, dir, database.source, many, kBatches) ||
        !Pack(tool, dir, database.source, one, 1)) {
      std::printf("%s: cannot prepare: %s\n", database.name, err.c_str());
      continue;
    }
    // Wall and CPU time of each side, by run.
    std::vector<double> wall[4], cpu[4];
    for (int run = 0; run < kRuns; ++run) {
      const Cost costs[4] = {TimeTool(dir.File(many), env),
                             TimeTool(dir.File(one), env),
                             TimeRawLoop(environment, database.source, false),
                             TimeRawLoop(environment, database.source, true)};
      for (int side = 0; side < 4; ++side) {
        wall[side].push_back(costs[side].seconds);
        cpu[side].push_back(costs[side].cpu_seconds);
      }
    }
    for (const std::vector<double>* times : {wall, cpu}) {
      const double tool =
          (Median(times[0]) - Median(times[1])) / (kBatches - 1);
      const double loop = Median(times[2]) / kBatches;
      const double collecting = Median(times[3]) / kBatches;
      std::printf(
          "  %-10s %-4s %7.3f s  %7.3f s  %8.1f us  %8.1f us  %5.2f x  "
          "%8.1f us  %5.2f x\n",
          database.name, times == wall ? "wall" : "CPU", Median(times[0]),
          Median(times[1]), tool * 1e6, loop * 1e6, tool / loop,
          collecting * 1e6, tool / collecting);
    }
  }
  SQLFreeHandle(SQL_HANDLE_ENV, environment);
  return 0;
}
