// End to end on Windows: the built tool packed with a payload, started as its
// own process, and read from outside through its window as a user would see
// it, against the SQLite and PostgreSQL data sources that
// scripts/test_windows.sh defines on the host; then under names no code page
// holds, in temporary folders given in short form or near MAX_PATH, and beside
// another user's files.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// windows.h maps ReplaceFile to the system's ReplaceFileA.
#undef ReplaceFile

#include "app/log.h"
#include "platform/files.h"
#include "platform/wide_text_win32.h"
#include "tests/support/scoped_temp_dir.h"
#include "tools/pack_commands.h"

namespace {

using Lines = std::vector<std::string>;

constexpr char kCaption[] = "Orvanel : Database Update";

// A variable of the environment the test script sets up; "" when unset.
std::string TestVariable(const char* name) {
  char value[256] = "";
  DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length && length < sizeof value ? value : "";
}

// Runs `sql` on the data source, as the user its definition names; the first
// column of the first row, or "".
std::string QuerySource(std::string source, const std::string& sql) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::string result;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(source.data()), SQL_NTS,
                                nullptr, 0, nullptr, 0))) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    char value[256] = "";
    SQLLEN length = 0;
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                     SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(stmt)) &&
        SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length)))
      result = value;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return result;
}

// Calls `ready` every 20 ms until it is true or `seconds` have passed.
template <typename Ready>
bool WaitFor(Ready ready, int seconds) {
  for (int waited = 0; waited < seconds * 1000; waited += 20) {
    if (ready()) return true;
    Sleep(20);
  }
  return ready();
}

// The tool's process and its window, read from outside.
struct ToolRun {
  PROCESS_INFORMATION process{};
  HWND window = nullptr;

  ~ToolRun() {
    if (!process.hProcess) return;
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
      TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }

  // `exe` and `folder` are UTF-8, as the file layer's paths are.
  bool Start(const std::string& exe, const std::string& folder) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring wide_exe, wide_folder;
    if (!Widen(exe, &wide_exe) || !Widen(folder, &wide_folder)) return false;
    std::wstring command = L"\"" + wide_exe + L"\"";
    if (!CreateProcessW(wide_exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, wide_folder.c_str(), &startup, &process))
      return false;
    if (!WaitFor([&] { return (window = FindOwnWindow()) != nullptr; }, 30))
      return false;
    // The window shows before its controls exist, and the Close button is
    // made visible and hidden at once. A message served by the tool's main
    // thread tells that it has built the window and reached its loop.
    DWORD_PTR ignored;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &ignored) != 0;
  }

  HWND FindOwnWindow() {
    HWND found = nullptr;
    while ((found = FindWindowExA(nullptr, found, nullptr, kCaption))) {
      DWORD owner = 0;
      GetWindowThreadProcessId(found, &owner);
      if (owner == process.dwProcessId) return found;
    }
    return nullptr;
  }

  HWND Control(int id) { return GetDlgItem(window, id); }

  // What the tool answers when Windows asks whether the session may end.
  LRESULT AnswerToLogOff() {
    DWORD_PTR answer = 2;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                             SMTO_NORMAL, 10000, &answer))
      return -1;
    return LRESULT(answer);
  }

  // Whether the log, made invalid from here, is painted again within a second.
  bool Repaints() {
    HWND list = Control(kLogListId);
    InvalidateRect(list, nullptr, TRUE);
    return WaitFor([&] { return !GetUpdateRect(list, nullptr, FALSE); }, 1);
  }
  bool CloseShown() { return IsWindowVisible(Control(kCloseButtonId)); }

  // Across processes the wide form gives the text whole; read back as UTF-8.
  // The run changes its lines meanwhile (the progress line is deleted and
  // inserted again): a line may go, or grow, between its two reads.
  Lines ListLines() {
    Lines lines;
    HWND list = Control(kLogListId);
    LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0);
      if (length == LB_ERR) break;
      std::wstring text(size_t(length) + 4096, L'\0');
      const LRESULT got = SendMessageW(list, LB_GETTEXT, WPARAM(i),
                                       reinterpret_cast<LPARAM>(text.data()));
      if (got == LB_ERR || size_t(got) >= text.size()) break;
      text.resize(size_t(got));
      lines.push_back(Narrow(text));
    }
    return lines;
  }

  // x, y, width, height in the window's client coordinates.
  std::vector<long> Placement(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  }

  // The exit code once the process has ended by itself; -1 while it runs.
  long ExitCode(int seconds) {
    if (WaitForSingleObject(process.hProcess, DWORD(seconds) * 1000) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return long(code);
  }
};

// Writes `bytes` to `path` (UTF-8) through the file layer.
void WriteAt(const std::string& path, const std::string& bytes) {
  std::string err;
  EXPECT_TRUE(ReplaceFile(path, bytes, 0644, &err)) << err;
}

// Makes the folder `path` (UTF-8), in the \\?\ form that takes any length.
bool MakeFolder(const std::string& path) {
  std::wstring wide;
  return Widen(path, &wide) && CreateDirectoryW((L"\\\\?\\" + wide).c_str(), nullptr);
}

// The tool packed as `out` with settings for `source` and `user` followed by
// `more_settings`, `script`, and the files `extras`; the inputs are written
// beside `out`.
std::string PackTool(const std::string& source, const std::string& user,
                     const std::string& script, const std::string& out,
                     const std::vector<std::string>& extras = {},
                     const std::string& more_settings = "") {
  PackRequest request;
  request.out = out;
  request.settings = out + ".ini";
  request.script = out + ".sql";
  request.extras = extras;
  WriteAt(request.settings, "[DataBase]\r\nDBName = " + source + "\r\nUID = " + user +
                                "\r\nPWD = \r\n" + more_settings);
  WriteAt(request.script, script);
  // Wine shows the host's root as drive Z:.
  request.base = std::string("Z:") + DBUPDATE_TOOL_PATH;
  std::vector<std::string> warnings;
  std::string err;
  EXPECT_TRUE(PackExecutable(request, &warnings, &err)) << err;
  return request.out;
}

// No folder of a run's own is left in `temp_dir`.
void ExpectNoRunFolderLeft(const std::string& temp_dir) {
  std::wstring pattern;
  ASSERT_TRUE(Widen(temp_dir + "dbupdate-run-*", &pattern));
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a run's own folder is left in " << temp_dir;
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

// None of the tool's temporary files is left in `temp_dir` (the test's own
// temporary folder when empty), nor the run's own folder that held them.
void ExpectTemporaryFilesGone(std::string temp_dir = "") {
  std::string err;
  if (temp_dir.empty()) {
    ASSERT_TRUE(TempDir(&temp_dir, &err)) << err;
  }
  for (const char* name : {"tmp.pak", "script.ini", "script.sql"})
    EXPECT_EQ(TempFileSize(temp_dir + name), kFileMissing) << temp_dir << name;
  ExpectNoRunFolderLeft(temp_dir);
}

// Points TMP and TEMP, which a started tool inherits, at `folder` (UTF-8)
// while it lives.
struct ChildTempFolder {
  explicit ChildTempFolder(const std::string& folder) {
    std::wstring wide;
    Widen(folder, &wide);
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      wchar_t old[MAX_PATH + 1] = L"";
      DWORD length = GetEnvironmentVariableW(name, old, MAX_PATH + 1);
      saved.push_back({name, length && length <= MAX_PATH ? old : L""});
      SetEnvironmentVariableW(name, wide.c_str());
    }
  }
  ~ChildTempFolder() {
    for (const auto& [name, value] : saved)
      SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
  }
  std::vector<std::pair<const wchar_t*, std::wstring>> saved;
};

// A data source of the test script: the variables naming it and the user the
// tool logs in as (PostgreSQL's takes the fallback stored password).
struct SourceCase {
  const char* source_variable;
  const char* user_variable;  // null: any user
};

class WindowsRunTest : public testing::TestWithParam<SourceCase> {
 protected:
  void SetUp() override {
    source = TestVariable(GetParam().source_variable);
    if (source.empty()) GTEST_SKIP() << "no data source: run scripts/test_windows.sh";
    user = GetParam().user_variable ? TestVariable(GetParam().user_variable) : "sa";
    Query("drop table if exists t");
    Query("create table t (a integer)");
    Query("grant all on t to public");  // PostgreSQL only; SQLite refuses it
  }

  std::string Query(const std::string& sql) { return QuerySource(source, sql); }

  std::string Pack(const std::string& script) {
    return PackTool(source, user, script, dir.File("update.exe"));
  }

  // A batch that runs for seconds without a call into the window.
  std::string LongBatch() const {
    return GetParam().user_variable
               ? "select pg_sleep(4)"
               : "insert into t select count(*) - 10000000 from (with recursive c(x) as "
                 "(select 1 union all select x + 1 from c where x < 10000000) select x from c)";
  }

  // Inserts 1 to `count`, one batch each.
  static std::string Inserts(int count) {
    std::string script;
    for (int i = 1; i <= count; ++i)
      script += (i > 1 ? "\r\ngo\r\n" : "") + ("insert into t values (" + std::to_string(i) + ")");
    return script;
  }

  std::string source, user;
  ScopedTempDir dir;
};

TEST_P(WindowsRunTest, FinishedRunAsTheWindowShowsIt) {
  ToolRun run;
  ASSERT_TRUE(run.Start(Pack(Inserts(20)), dir.path));
  // Close is hidden while the run goes on. Read before the table is found
  // short of its rows, it was read during the run; where the window comes up
  // only after the last batch (a slow start under Wine), there is nothing to
  // see.
  const bool shown_during_run = run.CloseShown();
  if (Query("select count(*) from t") != "20") {
    EXPECT_FALSE(shown_during_run);
  }
  ASSERT_TRUE(WaitFor([&] { return run.CloseShown(); }, 60));

  Lines lines = run.ListLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Database update finished!");
  EXPECT_EQ(lines[1], " ");
  EXPECT_EQ(lines[2], "Update at 100 %");
  EXPECT_TRUE(lines[3].starts_with("Update started : ")) << lines[3];
  EXPECT_EQ(lines[4], "Connected to " + source);

  RECT client;
  GetClientRect(run.window, &client);
  EXPECT_EQ(client.right, 600);
  EXPECT_EQ(client.bottom, 300);
  EXPECT_EQ(run.Placement(run.Control(kLogListId)), (std::vector<long>{0, 70, 600, 181}));
  EXPECT_EQ(run.Placement(run.Control(kBannerImageId)), (std::vector<long>{0, 0, 800, 70}));
  EXPECT_EQ(run.Placement(run.Control(kCloseButtonId)), (std::vector<long>{540, 260, 53, 26}));
  // The run has ended: a log-off may go on.
  EXPECT_EQ(run.AnswerToLogOff(), TRUE);

  SendMessageA(run.Control(kCloseButtonId), BM_CLICK, 0, 0);
  EXPECT_EQ(run.ExitCode(30), 0);
  EXPECT_EQ(Query("select count(*) from t"), "20");
  ExpectTemporaryFilesGone();
}

TEST_P(WindowsRunTest, FailedBatchStopsTheRunAndIsShown) {
  ToolRun run;
  ASSERT_TRUE(run.Start(Pack("insert into t values (1)\r\ngo\r\nthis is not sql\t"
                             "-- \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe6\x9b\xb4\xe6\x96\xb0\r\n"
                             "go\r\ninsert into t values (3)"),
                        dir.path));
  ASSERT_TRUE(WaitFor([&] { return run.CloseShown(); }, 60));
  Lines lines = run.ListLines();
  ASSERT_EQ(lines.size(), 7u);
  // One row, as on Linux: CR, LF and TAB as spaces, the UTF-8 decoded.
  EXPECT_EQ(lines[0], "  this is not sql -- \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 "
                      "\xe6\x9b\xb4\xe6\x96\xb0 ");
  EXPECT_EQ(lines[1], "Script Error : ");
  EXPECT_NE(lines[2].find("syntax error"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], " ");
  EXPECT_TRUE(lines[4].starts_with("Update at ")) << lines[4];
  EXPECT_NE(lines[4], "Update at 100 %");
  EXPECT_TRUE(lines[5].starts_with("Update started : ")) << lines[5];
  EXPECT_EQ(lines[6], "Connected to " + source);

  SendMessageA(run.Control(kCloseButtonId), BM_CLICK, 0, 0);
  EXPECT_EQ(run.ExitCode(30), 0);
  EXPECT_EQ(Query("select count(*) from t"), "1");
  ExpectTemporaryFilesGone();
}

// Transaction = Script: the failing batch is shown as in any run, and then
// every batch before it is taken back.
TEST_P(WindowsRunTest, ScriptTransactionTakesBackEveryBatch) {
  ToolRun run;
  ASSERT_TRUE(run.Start(PackTool(source, user,
                                 "insert into t values (1)\r\ngo\r\n"
                                 "insert into t values (2)\r\ngo\r\n"
                                 "this is not sql\r\ngo\r\ninsert into t values (3)",
                                 dir.File("update.exe"), {}, "Transaction = Script\r\n"),
                        dir.path));
  ASSERT_TRUE(WaitFor([&] { return run.CloseShown(); }, 60));
  Lines lines = run.ListLines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0],
            "Every batch was taken back: the database is as it was before the update.");
  EXPECT_EQ(lines[1], "  this is not sql ");
  EXPECT_EQ(lines[2], "Script Error : ");
  EXPECT_NE(lines[3].find("syntax error"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[7], "Connected to " + source);

  SendMessageA(run.Control(kCloseButtonId), BM_CLICK, 0, 0);
  EXPECT_EQ(run.ExitCode(30), 0);
  EXPECT_EQ(Query("select count(*) from t"), "0");
  ExpectTemporaryFilesGone();
}

// A close request ends the window's loop, but the run goes on to its end and
// only then does the process exit, with code 0. Meanwhile, in a batch that
// makes no call into the window for seconds, the window still repaints and
// a log-off is refused, before the close request and after it.
TEST_P(WindowsRunTest, CloseRequestMidRunStillAppliesEveryBatch) {
  ToolRun run;
  ASSERT_TRUE(run.Start(Pack("insert into t values (1)\r\ngo\r\n" + LongBatch() +
                             "\r\ngo\r\ninsert into t values (2)"),
                        dir.path));
  // Progress past 0 % is shown as the second batch, the long one, begins.
  ASSERT_TRUE(WaitFor([&] {
    Lines lines = run.ListLines();
    return lines.size() > 1 && lines[1].starts_with("Update at ") && lines[1] != "Update at 0 %";
  }, 30));
  EXPECT_EQ(run.AnswerToLogOff(), FALSE);
  PostMessageA(run.window, WM_CLOSE, 0, 0);
  Sleep(300);
  EXPECT_TRUE(run.Repaints());
  EXPECT_EQ(run.AnswerToLogOff(), FALSE);
  EXPECT_EQ(run.ExitCode(0), -1) << "the long batch ended before the checks";
  EXPECT_EQ(run.ExitCode(60), 0);
  EXPECT_EQ(Query("select count(*) from t"), GetParam().user_variable ? "2" : "3");
  ExpectTemporaryFilesGone();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WindowsRunTest,
    testing::Values(SourceCase{"DBUPDATE_E2E_SQLITE_SOURCE", nullptr},
                    SourceCase{"DBUPDATE_E2E_POSTGRES_SOURCE", "DBUPDATE_E2E_POSTGRES_USER"}),
    [](const testing::TestParamInfo<SourceCase>& info) {
      return std::string(info.index == 0 ? "Sqlite" : "Postgres");
    });

// Names that no ANSI code page holds, and paths near MAX_PATH, through the
// packed tool: the right payload runs, in the right temporary folder, and the
// right files are written and removed there.
struct NameCase {
  const char* label;
  const char* exe_folder;  // under the test's folder; "" for the folder itself
  const char* exe;
  const char* temp_name;   // the temporary folder, under the test's folder
  size_t temp_length;      // when not 0, padded with folders to this length
  bool short_form;         // the tool is given the folder's short form
};

// "x", U+0080, U+009F, "é": an entry name of Latin-1 characters that code
// page 1252 reads as other characters ("x€Ÿé").
constexpr char kLatin1EntryName[] = "x\xc2\x80\xc2\x9f\xc3\xa9.txt";
constexpr char kCodePageReading[] = "x\xe2\x82\xac\xc5\xb8\xc3\xa9.txt";

const NameCase kNameCases[] = {
    {"exe named outside the code page beside its best fit", "", "up\xce\xa9.exe",
     "temp \xce\xa9", 0, false},
    {"CJK and Greek folders, temporary folder in short form",
     "\xe6\x9b\xb4\xe6\x96\xb0 \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1",
     "\xe6\x9b\xb4\xe6\x96\xb0.exe",
     "\xe4\xb8\xb4\xe6\x97\xb6 \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1", 0, true},
    {"temporary folder near MAX_PATH", "", "up.exe", "near", 235, false},
    {"temporary folder whose files pass MAX_PATH", "", "up.exe", "past", 255, false},
};

TEST(WindowsNamesTest, PayloadRunsAndUnpacksUnderEveryName) {
  const std::string source = TestVariable("DBUPDATE_E2E_SQLITE_SOURCE");
  if (source.empty()) GTEST_SKIP() << "no data source: run scripts/test_windows.sh";
  QuerySource(source, "drop table if exists t");
  QuerySource(source, "create table t (a integer)");
  ScopedTempDir dir;
  // The file layer's paths take backslashes in every form.
  const std::string base = dir.path;
  int value = 0;
  for (const NameCase& name : kNameCases) {
    SCOPED_TRACE(name.label);
    ++value;
    QuerySource(source, "delete from t");
    const std::string case_folder = base + "\\case" + std::to_string(value);
    ASSERT_TRUE(MakeFolder(case_folder));
    std::string exe_folder = case_folder;
    if (*name.exe_folder) {
      exe_folder += "\\" + std::string(name.exe_folder);
      ASSERT_TRUE(MakeFolder(exe_folder));
    }
    std::string temp = case_folder + "\\" + name.temp_name;
    ASSERT_TRUE(MakeFolder(temp));
    while (temp.size() < name.temp_length) {
      temp += "\\" + std::string(std::min<size_t>(100, name.temp_length - temp.size() - 1), 'd');
      ASSERT_TRUE(MakeFolder(temp));
    }
    std::string given = temp;
    if (name.short_form) {
      std::wstring wide, short_form(MAX_PATH, L'\0');
      ASSERT_TRUE(Widen(temp, &wide));
      short_form.resize(GetShortPathNameW(wide.c_str(), short_form.data(), MAX_PATH));
      given = Narrow(short_form);
      ASSERT_FALSE(given.empty());
      ASSERT_NE(given, temp);  // else the case shows nothing
    }

    // Beside the tool, one named as the code page's best fit would name it.
    PackTool(source, "sa", "insert into t values (999)", exe_folder + "\\upO.exe");
    const std::string extra = exe_folder + "\\" + kLatin1EntryName;
    WriteAt(extra, "extra");
    const std::string exe =
        PackTool(source, "sa", "insert into t values (" + std::to_string(value) + ")",
                 exe_folder + "\\" + name.exe, {extra});

    ChildTempFolder child_temp(given);
    ToolRun run;
    ASSERT_TRUE(run.Start(exe, exe_folder));
    ASSERT_TRUE(WaitFor([&] { return run.CloseShown(); }, 60));
    const Lines lines = run.ListLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Database update finished!");
    SendMessageA(run.Control(kCloseButtonId), BM_CLICK, 0, 0);
    EXPECT_EQ(run.ExitCode(30), 0);
    EXPECT_EQ(QuerySource(source, "select group_concat(a) from t"), std::to_string(value));
    ExpectTemporaryFilesGone(temp + "\\");
    EXPECT_EQ(TempFileSize(temp + "\\" + kLatin1EntryName), 5);
    EXPECT_EQ(TempFileSize(temp + "\\" + kCodePageReading), kFileMissing);
  }
}

// The test script plants, in a shared temporary folder, a read-only
// script.sql and a writable script.ini that another user owns. The run
// works in a folder of its own: it neither reads nor replaces them, and they
// do not keep it from its own settings and script.
TEST(WindowsForeignFilesTest, AnotherUsersFilesAreNeitherReadNorReplaced) {
  const std::string source = TestVariable("DBUPDATE_E2E_SQLITE_SOURCE");
  const std::string folder = TestVariable("DBUPDATE_E2E_FOREIGN_TMP");
  if (source.empty() || folder.empty())
    GTEST_SKIP() << "no planted files: scripts/test_windows.sh plants them when run as root";
  const std::string planted_script = folder + "\\script.sql";
  const std::string planted_settings = folder + "\\script.ini";
  std::string script_before, settings_before, err;
  ASSERT_TRUE(ReadWholeFile(planted_script, &script_before, &err)) << err;
  ASSERT_TRUE(ReadWholeFile(planted_settings, &settings_before, &err)) << err;
  ASSERT_EQ(TempFileSize(planted_script), kFileNotOurs);
  ASSERT_EQ(TempFileSize(planted_settings), kFileNotOurs);

  QuerySource(source, "drop table if exists t");
  QuerySource(source, "create table t (a integer)");
  ScopedTempDir dir;
  const std::string exe = PackTool(source, "sa", "insert into t values (1)", dir.path + "\\up.exe");
  ChildTempFolder child_temp(folder);
  ToolRun run;
  ASSERT_TRUE(run.Start(exe, dir.path));
  ASSERT_TRUE(WaitFor([&] { return run.CloseShown(); }, 60));
  const Lines lines = run.ListLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Database update finished!");
  SendMessageA(run.Control(kCloseButtonId), BM_CLICK, 0, 0);
  EXPECT_EQ(run.ExitCode(30), 0);

  std::string script_after, settings_after;
  EXPECT_TRUE(ReadWholeFile(planted_script, &script_after, &err)) << err;
  EXPECT_TRUE(ReadWholeFile(planted_settings, &settings_after, &err)) << err;
  EXPECT_EQ(script_after, script_before);
  EXPECT_EQ(settings_after, settings_before);
  EXPECT_EQ(QuerySource(source, "select group_concat(a) from t"), "1");
  EXPECT_EQ(TempFileSize(folder + "\\tmp.pak"), kFileMissing);
  ExpectNoRunFolderLeft(folder + "\\");
}

// The packer takes its arguments from the wide command line, so names outside
// the ANSI code page arrive whole, and finds the tool beside itself as
// dbupdate.exe.
TEST(WindowsPackerTest, WideArgumentsAndTheToolBesideIt) {
  ScopedTempDir dir;
  const std::string folder = dir.path + "\\\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe6\x9b\xb4\xe6\x96\xb0";
  ASSERT_TRUE(MakeFolder(folder));
  WriteAt(folder + "\\\xce\xa9.ini", "[DataBase]\r\nDBName = x\r\nUID = y\r\n");
  WriteAt(folder + "\\\xe6\x9b\xb4.sql", "select 1");
  WriteAt(folder + "\\\xc3\xa9 x.txt", "extra");
  const std::string out = folder + "\\out \xce\xa9.exe";
  std::wstring command, packer;
  ASSERT_TRUE(Widen(std::string("Z:") + DBUPDATE_PACK_PATH, &packer));
  ASSERT_TRUE(Widen("\"Z:" + std::string(DBUPDATE_PACK_PATH) + "\" --out \"" + out + "\" \"" +
                        folder + "\\\xce\xa9.ini\" \"" + folder + "\\\xe6\x9b\xb4.sql\" \"" +
                        folder + "\\\xc3\xa9 x.txt\"",
                    &command));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(packer.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_EQ(code, 0u);
  std::string listing, err;
  ASSERT_TRUE(ListPayload(out, &listing, &err)) << err;
  EXPECT_NE(listing.find("\xc3\xa9 x.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("select 1"), std::string::npos) << listing;
}

}  // namespace
