// End to end on Windows: the built tool packed with a payload, started as its
// own process, and read from outside through its window as a user would see
// it, against the SQLite and PostgreSQL data sources that
// scripts/test_windows.sh defines on the host.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/log.h"
#include "platform/files.h"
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

  bool Start(const std::string& exe, const std::string& folder) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string command = "\"" + exe + "\"";
    if (!CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, folder.c_str(), &startup, &process))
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
  bool CloseShown() { return IsWindowVisible(Control(kCloseButtonId)); }

  // Across processes the wide form gives the text whole.
  Lines ListLines() {
    Lines lines;
    HWND list = Control(kLogListId);
    LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      std::wstring text(size_t(SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0)) + 1, L'\0');
      text.resize(size_t(SendMessageW(list, LB_GETTEXT, WPARAM(i),
                                      reinterpret_cast<LPARAM>(text.data()))));
      lines.emplace_back(text.begin(), text.end());  // the texts are ASCII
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

  // The tool packed with settings for the data source and `script`.
  std::string Pack(const std::string& script) {
    EXPECT_TRUE(WriteTestFile(dir.File("script.ini"),
                              "[DataBase]\r\nDBName = " + source + "\r\nUID = " + user + "\r\nPWD = \r\n"));
    EXPECT_TRUE(WriteTestFile(dir.File("script.sql"), script));
    PackRequest request;
    request.out = dir.File("update.exe");
    // Wine shows the host's root as drive Z:.
    request.base = std::string("Z:") + DBUPDATE_TOOL_PATH;
    request.settings = dir.File("script.ini");
    request.script = dir.File("script.sql");
    std::vector<std::string> warnings;
    std::string err;
    EXPECT_TRUE(PackExecutable(request, &warnings, &err)) << err;
    return request.out;
  }

  // Inserts 1 to `count`, one batch each.
  static std::string Inserts(int count) {
    std::string script;
    for (int i = 1; i <= count; ++i)
      script += (i > 1 ? "\r\ngo\r\n" : "") + ("insert into t values (" + std::to_string(i) + ")");
    return script;
  }

  // None of the tool's temporary files is left in the temporary folder.
  static void ExpectTemporaryFilesGone() {
    std::string temp_dir, err;
    ASSERT_TRUE(TempDir(&temp_dir, &err)) << err;
    for (const char* name : {"tmp.pak", "script.ini", "script.sql"})
      EXPECT_EQ(TempFileSize(temp_dir + name), kFileMissing) << name;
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

  SendMessageA(run.Control(kCloseButtonId), BM_CLICK, 0, 0);
  EXPECT_EQ(run.ExitCode(30), 0);
  EXPECT_EQ(Query("select count(*) from t"), "20");
  ExpectTemporaryFilesGone();
}

TEST_P(WindowsRunTest, FailedBatchStopsTheRunAndIsShown) {
  ToolRun run;
  ASSERT_TRUE(run.Start(Pack("insert into t values (1)\r\ngo\r\nthis is not sql\r\n"
                             "go\r\ninsert into t values (3)"),
                        dir.path));
  ASSERT_TRUE(WaitFor([&] { return run.CloseShown(); }, 60));
  Lines lines = run.ListLines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "\r\nthis is not sql\r");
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

// A close request ends the window's loop, but the run goes on to its end and
// only then does the process exit, with code 0.
TEST_P(WindowsRunTest, CloseRequestMidRunStillAppliesEveryBatch) {
  ToolRun run;
  ASSERT_TRUE(run.Start(Pack(Inserts(20)), dir.path));
  PostMessageA(run.window, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.ExitCode(60), 0);
  EXPECT_EQ(Query("select count(*) from t"), "20");
  ExpectTemporaryFilesGone();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WindowsRunTest,
    testing::Values(SourceCase{"DBUPDATE_E2E_SQLITE_SOURCE", nullptr},
                    SourceCase{"DBUPDATE_E2E_POSTGRES_SOURCE", "DBUPDATE_E2E_POSTGRES_USER"}),
    [](const testing::TestParamInfo<SourceCase>& info) {
      return std::string(info.index == 0 ? "Sqlite" : "Postgres");
    });

}  // namespace
