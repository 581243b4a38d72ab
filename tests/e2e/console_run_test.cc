// The packed tool run as a user runs it, without a display: started with no
// arguments in a TMPDIR of its own against real SQLite and PostgreSQL data
// sources. Checks every line it writes, what the database holds afterwards,
// that no temporary file is left, and the exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/e2e_setup.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using testing::ContainsRegex;
using testing::Matcher;
using testing::MatchesRegex;
using testing::StrEq;

const char kTimeOfDay[] = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";

// The lines a console run writes, one per line operation, in call order.
std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(out.substr(start, end - start));
  if (start < out.size()) lines.push_back(out.substr(start));
  return lines;
}

Matcher<std::string> Time() {
  return MatchesRegex(std::string(kTimeOfDay));
}
Matcher<std::string> Started() {
  return MatchesRegex(std::string("Update started : ") + kTimeOfDay);
}

struct ConsoleCase {
  const char* name;
  const char* source;
  const char* login;
  const char* script;  ///< null: the payload carries no script
  std::vector<Matcher<std::string>> output;
  const char* query;   ///< what the database must hold afterwards
  const char* rows;
};

// Table names are unique per case: both databases live for the whole suite.
const ConsoleCase kConsoleCases[] = {
    {"success over several batches on SQLite", kSqliteSourceName, "anyone",
     "CREATE TABLE parts_a (id INTEGER PRIMARY KEY, name TEXT)\r\n"
     "go\r\n"
     "INSERT INTO parts_a VALUES (1, 'bolt')\r\n"
     "GO\r\n"
     "UPDATE parts_a SET name = 'gone' WHERE id = 99\r\n"
     "go\r\n"
     "UPDATE parts_a SET name = 'nut' WHERE id = 1\r\n",
     {StrEq("Connected to e2e_sqlite"), Started(), StrEq("Update at 0 %"),
      StrEq(" "), StrEq("Update at 0 %"), StrEq("Update at 29 %"),
      StrEq("Update at 51 %"), StrEq("Update at 76 %"), StrEq("Update at 100 %"),
      StrEq("Database update finished!")},
     "SELECT id, name FROM parts_a", "1|nut"},
    {"failing middle batch on SQLite", kSqliteSourceName, "anyone",
     "CREATE TABLE parts_b (id INTEGER PRIMARY KEY)\n"
     "go\n"
     "INSERT INTO no_such_table VALUES (1)\n"
     "go\n"
     "INSERT INTO parts_b VALUES (2)\n",
     {StrEq("Connected to e2e_sqlite"), Started(), StrEq("Update at 0 %"),
      StrEq(" "), StrEq("Update at 0 %"), StrEq("Update at 40 %"),
      ContainsRegex("no_such_table"), StrEq("Script Error : "),
      // The failing batch, its line breaks shown as spaces on one row.
      StrEq(" INSERT INTO no_such_table VALUES (1)")},
     "SELECT count(*) FROM parts_b", "0"},
    {"fallback password accepted on PostgreSQL", kPostgresSourceName,
     kFallbackLogin,
     "CREATE TABLE parts_c (id INTEGER PRIMARY KEY, name TEXT)\n"
     "go\n"
     "INSERT INTO parts_c VALUES (1, 'bolt'), (2, 'nut')\n",
     {StrEq("Connected to e2e_postgres"), Started(), StrEq("Update at 0 %"),
      StrEq(" "), StrEq("Update at 0 %"), StrEq("Update at 54 %"),
      StrEq("Update at 100 %"), StrEq("Database update finished!")},
     "SELECT id, name FROM parts_c ORDER BY id", "1|bolt\n2|nut"},
    {"failing middle batch on PostgreSQL", kPostgresSourceName, kPrimaryLogin,
     "CREATE TABLE parts_d (id INTEGER PRIMARY KEY)\n"
     "go\n"
     "INSERT INTO parts_d VALUES (1)\n"
     "go\n"
     "INSERT INTO parts_d VALUES (1)\n"
     "go\n"
     "INSERT INTO parts_d VALUES (3)\n",
     {StrEq("Connected to e2e_postgres"), Started(), StrEq("Update at 0 %"),
      StrEq(" "), StrEq("Update at 0 %"), StrEq("Update at 33 %"),
      StrEq("Update at 56 %"), ContainsRegex("parts_d_pkey"),
      StrEq("Script Error : "), StrEq(" INSERT INTO parts_d VALUES (1)")},
     "SELECT id FROM parts_d ORDER BY id", "1"},
    {"no password accepted on PostgreSQL", kPostgresSourceName, kUnknownLogin,
     "CREATE TABLE parts_e (id INTEGER)\n",
     {StrEq("Could not connect to database.")},
     "SELECT count(*) FROM pg_tables WHERE tablename = 'parts_e'", "0"},
    {"no script", kSqliteSourceName, "anyone", nullptr,
     {StrEq("Error : Please contact Orvanel"), StrEq("Script File not found !"),
      Time()},
     "SELECT count(*) FROM sqlite_master WHERE name = 'parts_f'", "0"},
};

TEST(ConsoleRunTest, Outcomes) {
  for (const ConsoleCase& c : kConsoleCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::string err;
    std::string exe =
        PackDistributable(dir.path, "update", c.source, c.login, c.script, &err);
    ASSERT_FALSE(exe.empty()) << err;
    std::filesystem::create_directory(dir.File("tmp"));

    ProcessResult run = RunProcess(DistributableRun(exe, dir.File("tmp")));

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(OutputLines(run.out), testing::ElementsAreArray(c.output))
        << run.out;
    std::string rows;
    ASSERT_TRUE(QueryTestDatabase(c.source, c.query, &rows, &err)) << err;
    EXPECT_EQ(rows, c.rows);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("tmp")));
  }
}

// A distributable copied elsewhere and started from a third folder still
// finds its payload: it reads its own file, not a name in the working folder.
TEST(ConsoleRunTest, RunsFromAnyFolder) {
  ScopedTempDir dir;
  std::string err;
  std::string exe = PackDistributable(
      dir.path, "update", kSqliteSourceName, "anyone",
      "CREATE TABLE parts_g (id INTEGER)\ngo\nINSERT INTO parts_g VALUES (7)",
      &err);
  ASSERT_FALSE(exe.empty()) << err;
  for (const char* folder : {"elsewhere", "third", "tmp"})
    std::filesystem::create_directory(dir.File(folder));
  std::filesystem::copy_file(exe, dir.File("elsewhere/copied-update"));
  std::filesystem::permissions(dir.File("elsewhere/copied-update"),
                               std::filesystem::perms::owner_all);
  // A decoy of the same name in the working folder must not be read.
  WriteTestFile(dir.File("third/copied-update"), "not the tool");

  ProcessOptions run =
      DistributableRun(dir.File("elsewhere/copied-update"), dir.File("tmp"));
  run.working_dir = dir.File("third");
  ProcessResult result = RunProcess(run);

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.out, ContainsRegex("Database update finished!"));
  std::string rows;
  ASSERT_TRUE(QueryTestDatabase(kSqliteSourceName,
                                "SELECT id FROM parts_g", &rows, &err)) << err;
  EXPECT_EQ(rows, "7");
}

}  // namespace
