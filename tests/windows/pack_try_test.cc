// dbupdate-pack.exe --try on Windows, started as its own console process with
// its standard streams in files, against the SQLite data source that
// scripts/test_windows.sh defines on the host.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scoped_temp_dir.h"
#include "tools/pack_commands.h"

namespace {

// exit_code starts at DWORD(-1), so a packer that never started shows up as -1 in the failure
// messages rather than as a success code of 0.
struct TryResult {
  DWORD exit_code = DWORD(-1);
  std::string out, err;
};

// The handle is made inheritable so that the child, started with handle inheritance on, can use it
// as a standard stream. Write mode truncates any earlier output; read mode needs the file to exist
// already.
HANDLE InheritedFile(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs the packer with `args`, the password in a file for its standard input.
TryResult RunPacker(const ScopedTempDir& dir, const std::string& args) {
  // The password file is written before it is opened because InheritedFile opens files for reading
  // with OPEN_EXISTING.
  EXPECT_TRUE(WriteTestFile(dir.File("password"), "not-needed\r\n"));
  HANDLE in = InheritedFile(dir.File("password"), false);
  HANDLE out = InheritedFile(dir.File("out"), true);
  HANDLE err = InheritedFile(dir.File("err"), true);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  // Wine shows the host's root as drive Z:.
  const std::string exe = std::string("Z:") + DBUPDATE_PACK_PATH;
  // The path is quoted so the child sees it as one argument even if it holds spaces.
  // CreateProcessA may write into the command buffer, so it gets command.data() rather than a
  // const string.
  std::string command = "\"" + exe + "\" " + args;
  PROCESS_INFORMATION process{};
  TryResult result;
  // The working directory is the temp dir, so the relative names "update.exe" and "check.sql" in
  // `args` resolve there.
  if (CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, dir.path.c_str(), &startup, &process)) {
    // The wait is capped at 120000 ms, two minutes, so a hung packer does not stall the test
    // forever.
    WaitForSingleObject(process.hProcess, 120000);
    GetExitCodeProcess(process.hProcess, &result.exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  // The parent's copies of the stream handles are closed once the child is done, and both output
  // files are read back from disk.
  for (HANDLE handle : {in, out, err}) CloseHandle(handle);
  result.out = ReadTestFile(dir.File("out"));
  result.err = ReadTestFile(dir.File("err"));
  return result;
}

TEST(WindowsTryTest, APackedTryChangesNothing) {
  char source[256] = "";
  // A return of zero means the variable is not set on the host.
  ASSERT_NE(GetEnvironmentVariableA("DBUPDATE_E2E_SQLITE_SOURCE", source,
                                    sizeof source),
            0u);
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.File("script.ini"),
                            "[DataBase]\r\nDBName = x\r\nUID = author\r\n"));
  ASSERT_TRUE(WriteTestFile(dir.File("script.sql"),
                            "create table try_made (id int)\r\ngo\r\n"
                            "insert into try_made values (1)\r\n"));
  PackRequest request;
  request.out = dir.File("update.exe");
  request.base = std::string("Z:") + DBUPDATE_TOOL_PATH;
  request.settings = dir.File("script.ini");
  request.script = dir.File("script.sql");
  std::vector<std::string> warnings;
  std::string err;
  ASSERT_TRUE(PackExecutable(request, &warnings, &err)) << err;

  // script.sql's "go" line splits it into two batches, which is why "batch 2 of 2" is expected.
  TryResult tried = RunPacker(dir, std::string("--try ") + source + " update.exe");
  EXPECT_EQ(tried.exit_code, 0u) << tried.out << tried.err;
  for (const char* line :
       {"as author;", "batch 1 of 2  ", "batch 2 of 2  ", "all 2 batches ran",
        "slowest batches:", "rolled back: nothing was changed\r\n"})
    EXPECT_NE(tried.out.find(line), std::string::npos) << line << tried.out;

  // The table the try made is not there for the next try.
  ASSERT_TRUE(WriteTestFile(dir.File("check.sql"), "select * from try_made\r\n"));
  // Trying check.sql against the same source fails with "no such table", which shows that the
  // first try rolled back its CREATE TABLE.
  TryResult checked = RunPacker(
      dir, std::string("--try ") + source + " --uid author check.sql");
  EXPECT_EQ(checked.exit_code, 1u) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("batch 1 of 1 FAILED, line 1: select * from "
                             "try_made"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("no such table: try_made"), std::string::npos)
      << checked.out;
}

}  // namespace
