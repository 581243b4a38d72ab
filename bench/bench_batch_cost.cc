// The cost of one batch against the cost of the statement itself: the packed
// tool runs 2000 small INSERT batches on the console, with the pause after
// each batch taken out by a preloaded nanosleep, less the same run with one
// batch; against a raw ODBC loop in this process on the same data source,
// connected once, with one SQLExecDirect per INSERT on one statement handle
// and its results collected (SQLMoreResults to SQL_NO_DATA), as the
// database's own client would send them. On SQLite, PostgreSQL and MariaDB:
// the tests' databases, started here. Every side runs once a round, in an
// order that rotates from round to round; ratios of the medians of kRuns rounds, with the spread
// of the rounds' own ratios. A measurement to read, nothing is asserted.
// Usage: bench_batch_cost [TOOL...]
// Without arguments the tool built beside it; several tools (a build before a
// change and one after, say) are measured in the same rounds, side by side.
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/subprocess.h"
#include "tests/support/test_databases.h"
#include "update/stored_password.h"

namespace {

constexpr int kRuns = 7;
constexpr int kBatches = 2000;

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
          "[DataBase]\r\nDBName=" + source + "\r\nUID=" + kPrimaryRole +
              "\r\n") ||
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

// kBatches INSERTs through raw ODBC calls on one connection and one statement
// handle: the least a client can do per batch.
Cost TimeRawLoop(SQLHENV environment, const std::string& source) {
  SQLHDBC connection = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection);
  const std::string password = DecodeStoredPassword(PrimaryStoredPassword);
  SQLRETURN connected = SQLConnect(connection, (SQLCHAR*)source.c_str(),
                                   SQL_NTS, (SQLCHAR*)kPrimaryRole, SQL_NTS,
                                   (SQLCHAR*)password.c_str(), SQL_NTS);
  SQLHSTMT statement = SQL_NULL_HSTMT;
  Cost cost;
  if (SQL_SUCCEEDED(connected) &&
      SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement))) {
    const double start = NowSeconds();
    const double cpu_start = CpuSecondsOfThisProcess();
    bool all = true;
    for (int i = 0; i < kBatches && all; ++i) {
      // The text the tool sends: after the first, each batch begins with the
      // line break of the go line before it.
      const std::string sql = (i ? "\r\n" : "") + Insert(i);
      SQLRETURN code = SQLExecDirect(statement, (SQLCHAR*)sql.c_str(), SQL_NTS);
      all = SQL_SUCCEEDED(code);
      while (SQL_SUCCEEDED(code)) code = SQLMoreResults(statement);
      all = all && code == SQL_NO_DATA;
    }
    if (all)
      cost = {NowSeconds() - start, CpuSecondsOfThisProcess() - cpu_start};
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    SQLDisconnect(connection);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, connection);
  if (cost.seconds < 0)
    std::printf("%s: the ODBC loop failed\n", source.c_str());
  return cost;
}

// The wall or CPU times of one side, a run each round.
using Times = std::vector<double>;

// A tool's time per batch against the loop's: the ratio of the medians, and
// the lowest and highest of the rounds' own ratios.
struct PerBatch {
  double tool = 0, loop = 0, ratio = 0, low = 0, high = 0;
};

PerBatch CompareToLoop(const Times& many, const Times& one, const Times& loop) {
  PerBatch compared;
  compared.tool = (Median(many) - Median(one)) / (kBatches - 1);
  compared.loop = Median(loop) / kBatches;
  compared.ratio = compared.tool / compared.loop;
  Times ratios;
  for (size_t run = 0; run < loop.size(); ++run)
    ratios.push_back((many[run] - one[run]) / (kBatches - 1) /
                     (loop[run] / kBatches));
  compared.low = *std::min_element(ratios.begin(), ratios.end());
  compared.high = *std::max_element(ratios.begin(), ratios.end());
  return compared;
}

struct Database {
  const char* name;
  const char* source;
  std::function<bool(const std::string& sql, std::string* err)> run_sql;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> tools(argv + 1, argv + argc);
  if (tools.empty()) tools.push_back(DBUPDATE_TOOL_PATH);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  ScopedTempDir dir;
  std::string err;
  // Both servers before the first round, not in the middle of one.
  if (!StartServerOf(kPostgresSource, &err) ||
      !StartServerOf(kMariadbSource, &err)) {
    std::printf("%s\n", err.c_str());
    return 0;
  }
  std::map<std::string, std::string> env = TestOdbcEnvironment();
  const char kTable[] = "CREATE TABLE bench_rows (n INTEGER)";
  const Database databases[] = {
      {"SQLite", kSqliteSource,
       [](const std::string& sql, std::string* err) {
         return RunSqliteSql(sql, nullptr, err);
       }},
      {"PostgreSQL", kPostgresSource,
       [](const std::string& sql, std::string* err) {
         return RunPostgresSql(sql + "; GRANT ALL ON bench_rows TO PUBLIC",
                               nullptr, err);
       }},
      {"MariaDB", kMariadbSource,
       [](const std::string& sql, std::string* err) {
         return RunMariadbSql(sql, nullptr, err);
       }},
  };

  SetConsoleRunWithoutPauses(&env, dir.File("tmp"), NO_SLEEP_LIBRARY_PATH);

  SQLHENV environment = SQL_NULL_HENV;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment);
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3,
                0);

  std::printf(
      "%d INSERT batches, pauses taken out, %d rounds; per batch: the tool\n"
      "(less a 1-batch run) against a raw SQLExecDirect loop, medians, and\n"
      "the lowest and highest ratio of a round. Wall time; then the client\n"
      "side's CPU time, which the machine's load disturbs less: the tool's\n"
      "process against this one during the loop. Goal: <= 1.05 x\n",
      kBatches, kRuns);
  for (size_t t = 0; t < tools.size(); ++t)
    std::printf("  tool %zu: %s\n", t + 1, tools[t].c_str());
  std::printf(
      "                       tool run  1-batch   tool/batch  loop/batch  "
      "ratio   (rounds)\n");
  for (const Database& database : databases) {
    bool packed = database.run_sql(kTable, &err);
    std::vector<std::string> many, one;
    for (size_t t = 0; packed && t < tools.size(); ++t) {
      const std::string name =
          std::string(database.source) + "_" + std::to_string(t);
      many.push_back(name + "_many");
      one.push_back(name + "_one");
      packed = Pack(tools[t], dir, database.source, many.back(), kBatches) &&
               Pack(tools[t], dir, database.source, one.back(), 1);
    }
    if (!packed) {
      std::printf("%s: cannot prepare: %s\n", database.name, err.c_str());
      continue;
    }
    // Side 2t and 2t + 1 are tool t's runs of many batches and of one; the
    // last side is the loop. Wall and CPU time of each, by round.
    const size_t sides = 2 * tools.size() + 1;
    std::vector<Times> wall(sides), cpu(sides);
    for (int run = 0; run < kRuns; ++run) {
      for (size_t turn = 0; turn < sides; ++turn) {
        const size_t side = (size_t(run) + turn) % sides;
        const Cost cost =
            side + 1 == sides
                ? TimeRawLoop(environment, database.source)
                : TimeTool(dir.File(side % 2 ? one[side / 2] : many[side / 2]),
                           env);
        wall[side].push_back(cost.seconds);
        cpu[side].push_back(cost.cpu_seconds);
      }
    }
    for (const std::vector<Times>* times : {&wall, &cpu}) {
      for (size_t t = 0; t < tools.size(); ++t) {
        const Times& many_times = (*times)[2 * t];
        const Times& one_times = (*times)[2 * t + 1];
        const PerBatch per_batch =
            CompareToLoop(many_times, one_times, (*times)[sides - 1]);
        std::printf(
            "  %-10s %-4s tool %zu %7.3f s  %7.3f s  %8.1f us  %8.1f us  "
            "%5.2f x (%4.2f-%4.2f)\n",
            database.name, times == &wall ? "wall" : "CPU", t + 1,
            Median(many_times), Median(one_times), per_batch.tool * 1e6,
            per_batch.loop * 1e6, per_batch.ratio, per_batch.low,
            per_batch.high);
      }
    }
  }
  SQLFreeHandle(SQL_HANDLE_ENV, environment);
  return 0;
}
