// The settings file format as one table: each file's bytes and what the run
// makes of DBName, UID and PWD; and the values of Transaction.
#include "payload/settings_file.h"

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

// One file's bytes and the DbName, DbUser and DbPassword the run must end with. N marks a field
// whose group or key is missing; "" marks one found empty.
struct SettingsCase {
  const char* name;
  std::string bytes;
  std::string db_name, user, password;
};

const std::string N = "Nothing";
// The UTF-8 byte-order mark that ParseSettingsFile strips, turning on the conversion of values to
// Latin-1.
const std::string kBom = "\xEF\xBB\xBF";

// The cases cover line ends, letter case, blanks, comments, duplicate groups and keys, odd
// brackets, keys without '=', and encodings.
const SettingsCase kSettingsCases[] = {
    {"the shipped form: CR LF, empty PWD",
     "[DataBase]\r\nDBName = Sales\r\nUID = sa\r\nPWD = \r\n", "Sales", "sa", ""},
    {"group and keys in other letter case",
     "[DATABASE]\nDbName=Sales\nuid=sa\npwd=x\n", "Sales", "sa", "x"},
    {"no blanks, and spaces and tabs around = and after the value",
     "[database]\nDBName=Sales\nUID \t =\t  sa \t\nPWD=\n", "Sales", "sa", ""},
    {"further =, a ; and quotes belong to the value",
     "[DataBase]\nDBName = a=b\nUID = \"sa\" ; admin\nPWD = 'x'\n",
     "a=b", "\"sa\" ; admin", "'x'"},
    {"PWD = with nothing after it, at the end of the file",
     "[DataBase]\nDBName=S\nUID=u\nPWD =", "S", "u", ""},
    {"keys above the header and in another group are not read",
     "DBName = Early\n[Other]\nUID = other\n[DataBase]\nPWD = p\n", N, N, "p"},
    {"only the first of two DataBase groups is searched",
     "[DataBase]\nDBName = First\n[DataBase]\nDBName = Second\nUID = u\n",
     "First", N, N},
    {"the first of two equal keys counts",
     "[DataBase]\nUID = one\nUID = two\n", N, "one", N},
    {"spaces inside the brackets: no group",
     "[ DataBase ]\nDBName = S\nUID = u\nPWD = p\n", N, N, N},
    {"text after ] is ignored; a header without ] takes the rest of the line",
     "[DataBase] trailing\nDBName = S\n[Other\nUID = u\n", "S", N, N},
    {"empty file", "", N, N, N},
    {"comments only", "; [DataBase]\n;DBName = S\n", N, N, N},
    {"comments, blank and blank-only lines change nothing",
     "\r\n\r\n[DataBase]\r\n; the source\r\n   \t\r\n\r\n  DBName = S\r\n\r\n"
     "\tUID = u\r\n",
     "S", "u", N},
    {"# begins a key, not a comment",
     "[DataBase]\n#DBName = S\nDBName = T\n", "T", N, N},
    {"bare CR line ends", "[DataBase]\rDBName = S\rUID = u\rPWD = p",
     "S", "u", "p"},
    {"a key without = under CR LF is empty",
     "[DataBase]\r\nDBName\r\nUID = u\r\n", "", "u", N},
    {"a key without = under bare LF is empty and the next line stands alone",
     "[DataBase]\nDBName\nUID = u\n", "", "u", N},
    {"a key without = under bare CR likewise",
     "[DataBase]\rUID\rPWD = p\r", N, "", "p"},
    {"a key without = at the end of the file", "[DataBase]\nPWD", N, N, ""},
    {"UTF-8 with mark: Latin-1 letters come back as one byte, others as ?",
     kBom + "[DataBase]\nDBName = Caf\xC3\xA9\nUID = \xE6\x97\xA5-\xC3\xBF\n",
     "Caf\xE9", "?-\xFF", N},
    {"without the mark the bytes stay as they are",
     "[DataBase]\nDBName = Caf\xC3\xA9\n", "Caf\xC3\xA9", N, N},
    {"the mark alone is not enough for UTF-8 below three bytes",
     "\xEF\xBB", N, N, N},
    {"UTF-16 is not understood",
     std::string("\xFF\xFE[\0D\0a\0t\0a\0B\0a\0s\0e\0]\0", 22), N, N, N},
};

TEST(SettingsFileTest, FormatAndLookupRules) {
  for (const SettingsCase& c : kSettingsCases) {
    SCOPED_TRACE(c.name);
    ClearRunState();
    // TakeConnectionSettings writes all three fields, found or not, so each expectation reflects
    // this case alone.
    TakeConnectionSettings(c.bytes);
    EXPECT_EQ(g_run_state.DbName, c.db_name);
    EXPECT_EQ(g_run_state.DbUser, c.user);
    EXPECT_EQ(g_run_state.DbPassword, c.password);
  }
}

// The settings come from the file this run extracted, read whole through its
// descriptor; without one they read "Nothing", whatever lies in the folder.
TEST(SettingsFileTest, ReadsTheExtractedFileOnly) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.ini");
  File extracted;
  // The new file is open for reading and writing, so what is written is read back through the same
  // descriptor.
  ASSERT_TRUE(CreateTempFile(path, &extracted));
  const std::string mine = "[DataBase]\r\nDBName = Mine\r\nUID = me";
  // Writing leaves the position at the end; ReadConnectionSettings seeks to 0 itself before
  // reading.
  ASSERT_TRUE(WriteFile(extracted, mine.data(), int64_t(mine.size())));
  ClearRunState();
  // "me" has no line end after it, which checks that the last line ends at the end of the file.
  ReadConnectionSettings(&extracted);
  EXPECT_EQ(g_run_state.DbName, "Mine");
  EXPECT_EQ(g_run_state.DbUser, "me");
  // The second call below depends on this -1 to find nothing to read.
  EXPECT_EQ(extracted.fd, -1) << "closed";

  // With fd at -1 the read is skipped and the bytes are empty, so every field reads Nothing
  // although script.ini still lies at path.
  ClearRunState();
  ReadConnectionSettings(&extracted);  // the file lying at `path` is not read
  EXPECT_EQ(g_run_state.DbName, N);
  EXPECT_EQ(g_run_state.DbUser, N);
  EXPECT_EQ(g_run_state.DbPassword, N);
}

TEST(SettingsFileTest, LookupTellsAMissingGroupFromAMissingKey) {
  // The file holds a view, so its bytes must outlive it; a string literal does.
  SettingsFile file = ParseSettingsFile("[DataBase]\nUID = u\n");
  std::string value;
  EXPECT_EQ(FindSetting(file, "DataBase", "UID", &value), SettingLookup::kFound);
  EXPECT_EQ(value, "u");
  EXPECT_EQ(FindSetting(file, "DataBase", "DBName", &value),
            SettingLookup::kNoKey);
  // kNoGroup only when no header matches; a matched group without the key gives kNoKey.
  EXPECT_EQ(FindSetting(file, "Other", "UID", &value), SettingLookup::kNoGroup);
}

// Transaction reads as "Batch" wherever the run would read "Nothing" for
// another key; a value that is there is kept as written.
TEST(SettingsFileTest, TransactionModes) {
  // Each case gives the file's bytes, the Transaction text expected in the run state, and the mode
  // that text maps to.
  const struct {
    const char* bytes;
    const char* value;
    TransactionMode mode;
  } kCases[] = {
      {"[DataBase]\r\nDBName = S\r\n", "Batch", TransactionMode::kBatch},
      {"", "Batch", TransactionMode::kBatch},
      {"Transaction = Script\n[Other]\nTransaction = Script\n[DataBase]\n",
       "Batch", TransactionMode::kBatch},
      {"[DataBase]\nTransaction = Script\n", "Script", TransactionMode::kScript},
      {"[database]\ntransaction=sCRIPT \t\n", "sCRIPT",
       TransactionMode::kScript},
      {"[DataBase]\r\nTRANSACTION = batch\r\n", "batch",
       TransactionMode::kBatch},
      {"[DataBase]\nTransaction =\n", "", TransactionMode::kUnknown},
      {"[DataBase]\nTransaction = Scripts\n", "Scripts",
       TransactionMode::kUnknown},
      {"[DataBase]\nTransaction = \"Script\"\n", "\"Script\"",
       TransactionMode::kUnknown},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    ClearRunState();
    // A stale value is planted first, so each case shows that Transaction is overwritten, with
    // Batch when it is missing.
    g_run_state.Transaction = "from an earlier run";
    TakeConnectionSettings(c.bytes);
    EXPECT_EQ(g_run_state.Transaction, c.value);
    // The value is kept as written, letter case and quotes included. The mode ignores only the
    // case of A to Z, so "", "Scripts" and a quoted Script are kUnknown.
    EXPECT_EQ(TransactionModeOf(g_run_state.Transaction), c.mode);
  }
}

}  // namespace
