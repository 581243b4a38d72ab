// Several packed tools started at the same moment by one user, as a
// deployment script updating several databases in parallel starts them: they
// share one TMPDIR and the fixed temporary names in it, yet each must connect
// to its own data source and run its own script, once.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "tests/e2e/e2e_setup.h"
#include "tests/support/odbc_sources.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

constexpr int kRuns = 8;
constexpr int kTrials = 3;

std::string Name(int run) { return "crossing_" + std::to_string(run); }

// Each packed file inserts its own name into the database of its own data
// source. Run 0 carries a large script, so that its extraction and loading
// last while the others replace and delete the shared names.
std::string Script(int run) {
  std::string script = "INSERT INTO runs VALUES ('" + Name(run) + "')\n";
  if (run == 0) script += "-- " + std::string(4 << 20, 'x') + "\n";
  return script;
}

TEST(ConcurrentRunsTest, EachRunTakesItsOwnSettingsAndScript) {
  ScopedTempDir dir;
  std::vector<OdbcDataSource> sources;
  for (int run = 0; run < kRuns; ++run)
    sources.push_back(
        SqliteDataSource(Name(run), dir.File(Name(run) + ".sqlite")));
  const std::map<std::string, std::string> odbc_env =
      WriteOdbcSources(dir.path, sources);
  ASSERT_FALSE(odbc_env.empty());

  std::string err;
  std::vector<std::string> exes;
  for (int run = 0; run < kRuns; ++run) {
    ASSERT_TRUE(RunSqliteFileSql(dir.File(Name(run) + ".sqlite"),
                                 "CREATE TABLE runs (name TEXT)", nullptr, &err))
        << err;
    exes.push_back(PackDistributable(dir.path, Name(run), Name(run), "anyone",
                                     Script(run).c_str(), &err));
    ASSERT_FALSE(exes.back().empty()) << err;
  }
  const std::string tmp = dir.File("tmp");
  std::filesystem::create_directory(tmp);

  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::vector<ProcessResult> results(kRuns);
    {
      std::latch start(kRuns);
      std::vector<std::jthread> threads;
      for (int run = 0; run < kRuns; ++run) {
        threads.emplace_back([&, run] {
          ProcessOptions options = DistributableRun(exes[size_t(run)], tmp);
          for (const auto& [name, value] : odbc_env) options.env[name] = value;
          start.arrive_and_wait();
          results[size_t(run)] = RunProcess(options);
        });
      }
    }
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(Name(run));
      const ProcessResult& result = results[size_t(run)];
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.out.find("Script File not found !"), std::string::npos)
          << result.out;
      EXPECT_NE(result.out.find("Connected to " + Name(run) + "\n"),
                std::string::npos)
          << result.out;
      EXPECT_NE(result.out.find("Database update finished!"), std::string::npos)
          << result.out;
      // Its own script ran once in its own database, and nobody else's did.
      std::string rows;
      ASSERT_TRUE(RunSqliteFileSql(dir.File(Name(run) + ".sqlite"),
                                   "SELECT name FROM runs; DELETE FROM runs",
                                   &rows, &err))
          << err;
      EXPECT_EQ(rows, Name(run));
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    std::filesystem::remove_all(tmp);
    std::filesystem::create_directory(tmp);
  }
}

}  // namespace
