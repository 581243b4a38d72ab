// Real-world scripts: the Chinook sample database for each of SQLite,
// PostgreSQL and MariaDB, packed as a user would pack it and run by the tool,
// against what the database's own client makes of the same statements; and
// the same script with a statement misspelt in a middle batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "tests/e2e/e2e_setup.h"
#include "tests/support/odbc_sources.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// One table as a client reads it: its rows and a checksum of them in the
// order of their first two columns, which is a key of every Chinook table.
struct TableDigest {
  std::string table;
  int64_t rows = -1;
  uint64_t checksum = 0;
  bool operator==(const TableDigest&) const = default;
};

void PrintTo(const TableDigest& digest, std::ostream* out) {
  *out << digest.table << ": " << digest.rows << " rows, checksum "
       << digest.checksum;
}

struct ChinookDatabase {
  const char* name;
  const char* script_file;  ///< in CHINOOK_DIR, xz-compressed
  const char* source;
  /// How many statements a batch holds: SQLite's driver takes one only.
  int statements_per_batch;
  const char* tables[11];
};

const ChinookDatabase kDatabases[] = {
    {"SQLite",
     "Chinook_Sqlite.sql.xz",
     kSqliteSource,
     1,
     {"Album", "Artist", "Customer", "Employee", "Genre", "Invoice",
      "InvoiceLine", "MediaType", "Playlist", "PlaylistTrack", "Track"}},
    {"PostgreSQL",
     "Chinook_PostgreSql.sql.xz",
     kPostgresSource,
     5,
     {"album", "artist", "customer", "employee", "genre", "invoice",
      "invoice_line", "media_type", "playlist", "playlist_track", "track"}},
    {"MariaDB",
     "Chinook_MySql.sql.xz",
     kMariadbSource,
     5,
     {"Album", "Artist", "Customer", "Employee", "Genre", "Invoice",
      "InvoiceLine", "MediaType", "Playlist", "PlaylistTrack", "Track"}},
};

constexpr int kChinookRows = 15607;

std::string ReadScript(const ChinookDatabase& database) {
  ProcessOptions unpack;
  unpack.argv = {"/usr/bin/xz", "-dc",
                 std::string(CHINOOK_DIR) + "/" + database.script_file};
  std::string text, err;
  EXPECT_TRUE(RunTool(unpack, "xz", &text, &err)) << err;
  return text;
}

// Where a statement's own text begins, past blanks and /* */ comments.
std::string StatementStart(const std::string& statement) {
  size_t at = 0;
  for (;;) {
    at = statement.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos) return "";
    if (statement.compare(at, 2, "/*") != 0) break;
    at = statement.find("*/", at);
    if (at == std::string::npos) return "";
    at += 2;
  }
  return statement.substr(at, 20);
}

// The script's statements, each ending with its ';' and carrying the
// comments in front of it, without what only the client itself understands:
// switching and making databases.
std::vector<std::string> ServerStatements(std::string script) {
  script += "\n";  // the last statement ends the text
  std::vector<std::string> statements;
  size_t start = 0;
  for (size_t end; (end = script.find(";\n", start)) != std::string::npos;
       start = end + 2) {
    std::string statement = script.substr(start, end + 1 - start);
    std::string head = StatementStart(statement);
    for (char& c : head) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (head.rfind("\\C ", 0) == 0 || head.rfind("USE ", 0) == 0 ||
        head.rfind("CREATE DATABASE", 0) == 0 ||
        head.rfind("DROP DATABASE", 0) == 0)
      continue;
    statements.push_back(statement);
  }
  return statements;
}

// The statements as a user packs them: a go line after every
// `per_batch`-th.
std::string PackedScript(const std::vector<std::string>& statements,
                         int per_batch) {
  std::string script;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) script += i % per_batch == 0 ? "\ngo\n" : "\n";
    script += statements[i];
  }
  return script + "\n";
}

std::string Joined(const std::vector<std::string>& statements, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += statements[i] + "\n";
  return text;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// A client that reads one side of the comparison: `sql` in, rows out.
using Client = std::function<bool(const std::string& sql, std::string* rows,
                                  std::string* err)>;

std::vector<TableDigest> Digests(const ChinookDatabase& database,
                                 const Client& client,
                                 const std::string& qualifier) {
  std::vector<TableDigest> digests;
  for (const char* table : database.tables) {
    TableDigest digest{table};
    std::string name = qualifier + table, rows, err;
    if (client("SELECT count(*) FROM " + name + ";", &rows, &err))
      digest.rows = std::stoll(rows);
    if (client("SELECT * FROM " + name + " ORDER BY 1, 2;", &rows, &err))
      digest.checksum = Fnv1a(rows);
    digests.push_back(digest);
  }
  return digests;
}

int64_t TotalRows(const std::vector<TableDigest>& digests) {
  int64_t total = 0;
  for (const TableDigest& digest : digests) total += digest.rows;
  return total;
}

// The two sides of one database: the tool's data source and a place of the
// client's own beside it, with the means to empty both.
struct Sides {
  Client tool_side;    ///< reads what the tool made
  Client client_side;  ///< runs the client's statements and reads its tables
  std::string tool_qualifier, client_qualifier;
  std::string client_setup;  ///< put in front of the client's statements
  std::string tool_reset;    ///< drops what a run of the tool made
};

Sides SidesOf(const ChinookDatabase& database, const ScopedTempDir& dir,
              int run) {
  Sides sides;
  Client tool = [&database](const std::string& sql, std::string* rows,
                            std::string* err) {
    return RunSourceSql(database.source, sql, rows, err);
  };
  sides.tool_side = tool;
  if (std::string(database.source) == kSqliteSource) {
    // A file of the client's own; the script drops its tables first itself.
    std::string file = dir.File("client-" + std::to_string(run) + ".sqlite");
    sides.client_side = [file](const std::string& sql, std::string* rows,
                               std::string* err) {
      return RunSqliteFileSql(file, sql, rows, err);
    };
    return sides;
  }
  sides.client_side = tool;
  std::string tables;
  for (const char* table : database.tables)
    tables += std::string(tables.empty() ? "" : ", ") + table;
  if (std::string(database.source) == kPostgresSource) {
    sides.tool_qualifier = "public.";
    sides.client_qualifier = "chinook_client.";
    sides.client_setup =
        "DROP SCHEMA IF EXISTS chinook_client CASCADE;\n"
        "CREATE SCHEMA chinook_client;\n"
        "SET search_path TO chinook_client;\n";
    sides.tool_reset = "DROP TABLE IF EXISTS " + tables + " CASCADE;";
  } else {
    sides.tool_qualifier = "updates.";
    sides.client_qualifier = "chinook_client.";
    sides.client_setup =
        "DROP DATABASE IF EXISTS chinook_client;\n"
        "CREATE DATABASE chinook_client;\n"
        "USE chinook_client;\n";
    sides.tool_reset =
        "SET FOREIGN_KEY_CHECKS = 0;\nDROP TABLE IF EXISTS " + tables + ";";
  }
  return sides;
}

// Runs `script` through the packed tool with the primary login.
ProcessResult RunPacked(const ScopedTempDir& dir, const std::string& name,
                        const ChinookDatabase& database,
                        const std::string& script) {
  std::string err;
  std::string exe = PackDistributable(dir.path, name, database.source,
                                      kPrimaryRole, script.c_str(), &err);
  EXPECT_FALSE(exe.empty()) << err;
  std::filesystem::create_directory(dir.File(name + "-tmp"));
  ProcessOptions run = DistributableRun(exe, dir.File(name + "-tmp"));
  run.timeout_seconds = 300;
  return RunProcess(run);
}

class ChinookTest : public testing::TestWithParam<const ChinookDatabase*> {};

// A statement misspelt at the start of a middle batch stops the run there
// with the database's message, and the database holds exactly what the
// batches before it made; then the whole script runs as the client runs it.
TEST_P(ChinookTest, PackedScriptMakesWhatTheClientMakes) {
  const ChinookDatabase& database = *GetParam();
  const std::vector<std::string> statements =
      ServerStatements(ReadScript(database));
  ASSERT_GT(statements.size(), 40u);
  ScopedTempDir dir;
  std::string err;

  // The first statement of the batch that holds the middle INSERT.
  std::vector<size_t> inserts;
  for (size_t i = 0; i < statements.size(); ++i)
    if (StatementStart(statements[i]).rfind("INSERT INTO", 0) == 0)
      inserts.push_back(i);
  ASSERT_EQ(inserts.size(), 24u);
  const size_t per_batch = size_t(database.statements_per_batch);
  const size_t misspelt = inserts[12] / per_batch * per_batch;
  ASSERT_GT(misspelt, inserts.front());
  std::vector<std::string> broken = statements;
  const size_t verb = broken[misspelt].find("INSERT INTO");
  ASSERT_NE(verb, std::string::npos) << broken[misspelt];
  broken[misspelt].replace(verb, 6, "INSRT");

  // Tables an earlier test left (a repetition in this process, or one that
  // stopped half-way) go first, as they go between the two runs below.
  Sides sides = SidesOf(database, dir, 1);
  if (!sides.tool_reset.empty()) {
    ASSERT_TRUE(sides.tool_side(sides.tool_reset, nullptr, &err)) << err;
  }
  ProcessResult failed =
      RunPacked(dir, "misspelt", database,
                PackedScript(broken, database.statements_per_batch));
  EXPECT_EQ(failed.exit_code, 0) << failed.err;
  EXPECT_THAT(failed.out, HasSubstr("INSRT"));
  EXPECT_THAT(failed.out, HasSubstr("Script Error : "));
  EXPECT_THAT(failed.out, Not(HasSubstr("Database update finished!")));
  ASSERT_TRUE(sides.client_side(
      sides.client_setup + Joined(statements, misspelt), nullptr, &err))
      << err;
  const std::vector<TableDigest> before =
      Digests(database, sides.client_side, sides.client_qualifier);
  EXPECT_GT(TotalRows(before), 0);
  EXPECT_LT(TotalRows(before), kChinookRows);
  EXPECT_EQ(Digests(database, sides.tool_side, sides.tool_qualifier), before);

  if (!sides.tool_reset.empty()) {
    ASSERT_TRUE(sides.tool_side(sides.tool_reset, nullptr, &err)) << err;
  }
  sides = SidesOf(database, dir, 2);
  ProcessResult whole =
      RunPacked(dir, "whole", database,
                PackedScript(statements, database.statements_per_batch));
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_THAT(whole.out, HasSubstr("Database update finished!"))
      << whole.out.substr(whole.out.size() > 2000 ? whole.out.size() - 2000
                                                  : 0);
  ASSERT_TRUE(sides.client_side(
      sides.client_setup + Joined(statements, statements.size()), nullptr,
      &err))
      << err;
  const std::vector<TableDigest> expected =
      Digests(database, sides.client_side, sides.client_qualifier);
  EXPECT_EQ(TotalRows(expected), kChinookRows);
  EXPECT_EQ(Digests(database, sides.tool_side, sides.tool_qualifier), expected);
}

INSTANTIATE_TEST_SUITE_P(RealDatabases, ChinookTest,
                         testing::Values(&kDatabases[0], &kDatabases[1],
                                         &kDatabases[2]),
                         [](const auto& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
