// Which scripts draw which driver warnings: each shape where it breaks a
// driver, and the same characters where they are harmless (in strings, quoted
// names, dollar-quoted bodies, or another shape).
#include "tools/driver_quirks.h"

#include <gtest/gtest.h>

namespace {

// Each warning cut to "batch N, line L: " and its first word or two.
std::vector<std::string> Heads(const std::vector<std::string>& warnings) {
  std::vector<std::string> heads;
  for (const std::string& warning : warnings) {
    const size_t text = warning.find(": ") + 2;
    heads.push_back(warning.substr(0, text + 12));
  }
  return heads;
}

TEST(DriverQuirksTest, ShapesByBatchAndLine) {
  const struct {
    const char* script;
    std::vector<std::string> warnings;
    bool copy_from_stdin = false;
  } kCases[] = {
      {"INSERT INTO t VALUES (1);\nUPDATE t SET a = 2 -- why not\n", {}},
      // Comments after a statement's ';'.
      {"INSERT INTO t VALUES (1); -- first row",
       {"batch 1, line 1: a comment af"}},
      {"select 1\ngo\nINSERT INTO t VALUES (1);\n/* x */\n",
       {"batch 2, line 4: a comment af"}},
      {"INSERT INTO t VALUES (1)  -- no semicolon\n", {}},
      // '?' and apostrophes in comments after a statement began, once a line.
      {"select 1 -- is this needed? don't know", {"batch 1, line 1: a '?' or an "}},
      {"select 1 /* a\n'b' */", {"batch 1, line 2: a '?' or an "}},
      {"-- don't forget?\n/* what's this */ select 1", {}},
      {"select 'it''s -- not a comment?'", {}},
      // '?' outside strings and comments.
      {"SELECT * FROM t WHERE j ? 'a' AND k ?| array['b']",
       {"batch 1, line 1: a '?' outsid"}},
      {"select \"what?\", `why?`, $$ j ? 'a' $$, $body$ ? $body$", {}},
      {"select $1 ? 2", {"batch 1, line 1: a '?' outsid"}},
      // COPY from the client's input.
      {"CREATE TABLE t (a int);\ncopy t (a) from stdin;\n1\n\\.\n",
       {"batch 1, line 2: COPY ... FRO"},
       true},
      {"COPY t FROM '/srv/t.csv'", {}},
      {"INSERT INTO stdin SELECT a FROM stdin", {}},
      // A SELECT among several statements, not alone.
      {"INSERT INTO t VALUES (1);\nSELECT 1;\nINSERT INTO t VALUES (2)",
       {"batch 1, line 2: a SELECT in "}},
      {"SELECT 1;\n", {}},
      {"select 1\ngo\nselect 2", {}},
      {"INSERT INTO t SELECT 1; UPDATE t SET a = (SELECT 2)", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    const DriverQuirks quirks = FindDriverQuirks(c.script);
    EXPECT_EQ(Heads(quirks.warnings), c.warnings);
    EXPECT_EQ(quirks.copy_from_stdin, c.copy_from_stdin);
  }
}

TEST(DriverQuirksTest, WarningNamesTheDriverAndWhatToWriteInstead) {
  const DriverQuirks quirks =
      FindDriverQuirks("UPDATE t SET a = 1 WHERE j ? 'k'");
  ASSERT_EQ(quirks.warnings.size(), 1u);
  EXPECT_EQ(quirks.warnings[0],
            "batch 1, line 1: a '?' outside strings and comments: "
            "PostgreSQL's driver takes it for a parameter and refuses the "
            "batch; write the operator as a function (jsonb_exists(j, 'a') "
            "for j ? 'a', jsonb_exists_any and jsonb_exists_all for ?| and "
            "?&)");
}

}  // namespace
