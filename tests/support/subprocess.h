// Starting the project's executables from tests as a user would: a process
// with its own arguments, environment, working folder and a time limit.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessOptions {
  std::vector<std::string> argv;  ///< argv[0] is the program's path
  /// Added to (or, with an empty value given as "\x01unset", removed from)
  /// the test's own environment.
  std::map<std::string, std::string> env;
  std::string working_dir;        ///< empty: the test's own
  std::string stdin_text;         ///< written to the process, then closed
  int timeout_seconds = 60;       ///< then the process is killed
};

struct ProcessResult {
  int exit_code = -1;    ///< -1 when it did not exit normally
  bool timed_out = false;
  std::string out;       ///< standard output
  std::string err;       ///< standard error
};

/// Runs the process to its end and returns what it did.
ProcessResult RunProcess(const ProcessOptions& options);

/// Runs a tool to its end as RunProcess does: true when it exits with 0, and
/// then `output` (may be null) gets its standard output without the final
/// line breaks; false otherwise, with `err` saying `what` failed and why.
bool RunTool(const ProcessOptions& options, const std::string& what,
             std::string* output, std::string* err);

/// Starts the process without waiting; its output goes to the test's own.
/// Returns the process id, or -1.
pid_t StartProcess(const ProcessOptions& options);
/// Whether the started process `pid` has not ended yet (it is not reaped).
bool ProcessRunning(pid_t pid);
/// Waits up to timeout_seconds for `pid` to end; kills it after that.
ProcessResult WaitProcess(pid_t pid, int timeout_seconds);

/// The value meaning "remove this variable" in ProcessOptions::env.
inline const char kUnsetVariable[] = "\x01unset";
