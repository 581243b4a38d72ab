// Packing and starting a distributable for the end-to-end tests, against the
// tests' databases.
#include "tests/e2e/e2e_setup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "tests/support/scoped_temp_dir.h"

// Cuts at each line feed and keeps any tail after the last one, so "a\n\nb" gives "a", "", "b",
// while "" or "\n" gives no line or one empty line.
std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(out.substr(start, end - start));
  if (start < out.size()) lines.push_back(out.substr(start));
  return lines;
}

// The packed file is written to the same path passed as --out, so the returned path is that
// output.
std::string PackDistributable(const std::string& dir, const std::string& name,
                              const std::string& source, const std::string& user,
                              const char* script, std::string* err,
                              const std::string& more_settings) {
  // Fails before any file is written when the source's server cannot be started.
  if (!StartServerOf(source, err)) return "";
  std::string settings = dir + "/" + name + ".ini";
  std::string script_path = dir + "/" + name + ".sql";
  // Lines end in CR LF and PWD is left empty; `more_settings` follows PWD, so its keys fall in the
  // [DataBase] section unless they open a section of their own.
  WriteTestFile(settings,
                "[DataBase]\r\nDBName = " + source + "\r\nUID = " + user +
                    "\r\nPWD = \r\n" + more_settings);
  ProcessOptions pack;
  pack.argv = {DBUPDATE_PACKER_PATH, "--out", dir + "/" + name,
               "--base", DBUPDATE_TOOL_PATH, settings};
  // An empty script file loads as no script at all.
  WriteTestFile(script_path, script ? script : "");
  // The script path always follows the settings path as the packer's last argument.
  pack.argv.push_back(script_path);
  ProcessResult packed = RunProcess(pack);
  if (packed.exit_code != 0) {
    *err = "dbupdate-pack failed: " + packed.err;
    return "";
  }
  return dir + "/" + name;
}

ProcessOptions DistributableRun(const std::string& exe, const std::string& tmpdir,
                                const std::string& display) {
  ProcessOptions run;
  run.argv = {exe};
  run.env = TestOdbcEnvironment();
  run.env["TMPDIR"] = tmpdir;
  // A display is unset unless named, so the tool runs on the console by default.
  run.env["DISPLAY"] = display.empty() ? kUnsetVariable : display;
  run.env["WAYLAND_DISPLAY"] = kUnsetVariable;
  run.timeout_seconds = 120;
  return run;
}

bool DropTestTable(const std::string& source, const std::string& table,
                   std::string* err) {
  return RunSourceSql(source, "DROP TABLE IF EXISTS " + table, nullptr, err);
}

pid_t StartWithOutputInFiles(const ProcessOptions& run, const std::string& out,
                             const std::string& err) {
  // The copy keeps the caller's environment, timeout and other options; only argv changes.
  ProcessOptions redirected = run;
  // The shell replaces itself with the program: the id stays the program's.
  redirected.argv = {"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>\"$2\"",
                     run.argv[0], out, err};
  return StartProcess(redirected);
}

void PreloadIntoTool(ProcessOptions* run, const char* library) {
  // This replaces any LD_PRELOAD the caller set.
  run->env["LD_PRELOAD"] = library;
  // A sanitizer runtime wants to come first among the loaded libraries.
  const char* asan = getenv("ASAN_OPTIONS");
  // Existing options are kept and this one appended after a colon; with none set the value starts
  // with ":".
  run->env["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + ":verify_asan_link_order=0";
}

void FailThreadStarts(ProcessOptions* run) {
  PreloadIntoTool(run, THREAD_START_FAILURE_SHIM);
}

std::string SlowScript(const std::string& table, bool fail_at_end) {
  // kSlowBatches rows give kSlowBatches + 1 batches (31 for 30), or one more with `fail_at_end`.
  std::string script = "CREATE TABLE " + table + " (id INTEGER)";
  for (int row = 1; row <= kSlowBatches; ++row)
    script += "\ngo\nINSERT INTO " + table + " VALUES (" +
              std::to_string(row) + ")";
  if (fail_at_end) script += "\ngo\nINSERT INTO no_such_table VALUES (0)";
  return script;
}

int SqliteRowCount(const std::string& table) {
  std::string rows, err;
  if (!RunSourceSql(kSqliteSource, "SELECT count(*) FROM " + table, &rows,
                    &err)) {
    std::fprintf(stderr, "counting the rows of %s: %s\n", table.c_str(),
                 err.c_str());
    return -1;
  }
  // The count comes back as text, such as "3", and is turned into a number.
  return std::atoi(rows.c_str());
}

void WaitForSqliteRows(const std::string& table, int rows) {
  // A deadline, not a count of tries: a read may wait out the busy timeout.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  // A failed count returns -1, which keeps the loop polling; at the deadline it returns quietly,
  // so callers check the count themselves.
  while (SqliteRowCount(table) < rows && Clock::now() < deadline)
    usleep(100000);
}
