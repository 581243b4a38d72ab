// The packer's warnings as tables: which settings and scripts draw which.
#include "tools/pack_warnings.h"

#include <gtest/gtest.h>

namespace {

// The warnings of `warnings`, each cut to its first `length` bytes.
std::vector<std::string> Starts(const std::vector<std::string>& warnings,
                                size_t length) {
  std::vector<std::string> starts;
  for (const std::string& warning : warnings)
    starts.push_back(warning.substr(0, length));
  return starts;
}

TEST(PackWarningsTest, Settings) {
  const struct {
    const char* settings;
    std::vector<std::string> warnings;  // their first 14 bytes
  } kCases[] = {
      {"[DataBase]\r\nDBName = S\r\nUID = u\r\nPWD = \r\n", {}},
      {"[database]\nDBNAME=S\nuid=u\n", {}},  // PWD is not needed
      {"", {"no group \"Data"}},
      {"[ DataBase ]\nDBName = S\nUID = u\n", {"no group \"Data"}},
      {"[DataBase]\nUID = u\n", {"no \"DBName\" in"}},
      {"[DataBase]\n", {"no \"DBName\" in", "no \"UID\" in gr"}},
      {"UID = u\n[DataBase]\nDBName = S\n", {"no \"UID\" in gr"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(Starts(SettingsWarnings(c.settings), 14), c.warnings);
  }
}

TEST(PackWarningsTest, Script) {
  const struct {
    std::string script;
    std::vector<std::string> warnings;  // their first 22 bytes
  } kCases[] = {
      {"UPDATE t SET a = 1;\r\nCOMMIT;", {}},
      {"a\ngo\nb\r\nGO\r\nc\nGo  \nd", {}},  // plain separators, any case
      {"", {"the script is empty: t"}},
      {std::string("\0a", 2), {"the script starts with"}},
      {std::string("\xFF\xFE" "a\0", 4), {"the script is UTF-16: "}},
      {std::string("\xFE\xFF\0a", 4), {"the script is UTF-16: "}},
      {std::string("a\0b\0", 4), {"the script is UTF-16: "}},
      {"\xEF\xBB\xBFgo\nselect 1", {"line 1: \"go\" on the fi"}},
      {"go\nselect 1", {"line 1: \"go\" on the fi"}},
      {"a\nGOTO x\nb", {"line 2: \"GOTO x\" separ"}},
      {"a\r\n\r\ngo_live\r\nGO 5\r\n", {"line 3: \"go_live\" sepa",
                                        "line 4: \"GO 5\" separat"}},
      {std::string("a\n\0\ngoto", 8), {"line 2 holds a NUL byt"}},
      {" go\n\tgo\n", {}},  // blanks before go: no separator at all
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Starts(ScriptWarnings(c.script), 22), c.warnings);
  }
}

TEST(PackWarningsTest, SeparatorWarningSaysWhereTheNextBatchBegins) {
  std::vector<std::string> warnings = ScriptWarnings("select 1\nGOTO x\n");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "line 2: \"GOTO x\" separates batches: the script is cut before "
            "it, and the next batch begins with \"TO x\"");
}

// Lines that end or begin a transaction, found as words at a line's start,
// with the batch they are in; look-alikes draw nothing.
TEST(PackWarningsTest, ScriptTransaction) {
  const struct {
    std::string script;
    std::vector<std::string> warnings;  // their first 26 bytes
  } kCases[] = {
      {"UPDATE t SET a = 1\ngo\nCOMMIT", {"batch 2, line 3: \"COMMIT\" "}},
      {"a\n  commit work;\r\n\tRollback\nbegin  tran\nBEGIN TRANSACTION x\n"
       "begin work\nstart transaction;\nEND\nend;\nEnd Transaction;\nEND WORK",
       {"batch 1, line 2: \"  commit", "batch 1, line 3: \"\\tRollba",
        "batch 1, line 4: \"begin  t", "batch 1, line 5: \"BEGIN TR",
        "batch 1, line 6: \"begin wo", "batch 1, line 7: \"start tr",
        "batch 1, line 8: \"END\" com", "batch 1, line 9: \"end;\" co",
        "batch 1, line 10: \"End Tra", "batch 1, line 11: \"END WOR"}},
      // Words that only begin the same way, a rollback to a savepoint, the
      // end of a block, BEGIN alone and a COMMIT not at a line's start.
      {"committed = 1\nROLLBACK TO SAVEPOINT s\nEND IF;\nEND LOOP\nBEGIN\n"
       "BEGINTRAN\nSELECT 1; COMMIT\nend_date = 2\nstart_transaction()",
       {}},
      // The batch numbers of --list: skipped batches count, the rest of a
      // separator line begins the next batch, and a NUL ends the script.
      {"a\ngo\ngo\nb\nGOTO x\nCOMMIT\n" + std::string("\0\nCOMMIT", 8),
       {"batch 4, line 6: \"COMMIT\" "}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Starts(ScriptTransactionWarnings(c.script), 26), c.warnings);
  }
}

}  // namespace
