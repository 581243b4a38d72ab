// Starting the project's executables from tests as a user would: a process
// with its own arguments, environment, working folder and a time limit. Every
// process started here dies with the test that started it, however it ends.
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
  /// StartProcess only: the file that standard output and error are appended
  /// to, with standard input the null device; empty: the test's own streams.
  std::string output_path;
  /// StartProcess only: a descriptor of the test's that stays open in the
  /// process under the same number; -1: none.
  int inherited_fd = -1;
  /// Runs the process as this user instead, when the test runs as root.
  std::string user;
  /// The process leads a session of its own (and its process group): the
  /// first terminal it opens becomes its controlling terminal.
  bool new_session = false;
};

struct ProcessResult {
  int exit_code = -1;    ///< -1 when it did not exit normally
  int term_signal = 0;   ///< the signal that ended it, or 0
  bool timed_out = false;
  std::string out;       ///< standard output
  std::string err;       ///< standard error
};

// Each process is the leader of a process group of its own, which is what is
// killed on a time-out, so that what it started goes too; and it is killed as
// soon as the thread that started it ends (the parent-death signal), so a test
// that crashes, is stopped or hits its time limit leaves nothing running.

/// Runs the process to its end and returns what it did.
ProcessResult RunProcess(const ProcessOptions& options);

/// Runs a tool to its end as RunProcess does: true when it exits with 0, and
/// then `output` (may be null) gets its standard output without the final
/// line breaks; false otherwise, with `err` saying `what` failed and why.
bool RunTool(const ProcessOptions& options, const std::string& what,
             std::string* output, std::string* err);

/// Starts the process without waiting; its output goes to the test's own
/// unless options.output_path says otherwise. Returns the process id, or -1.
pid_t StartProcess(const ProcessOptions& options);
/// Whether the started process `pid` has not ended yet (it is not reaped).
bool ProcessRunning(pid_t pid);
/// Waits up to timeout_seconds for `pid` to end; kills its group after that.
ProcessResult WaitProcess(pid_t pid, int timeout_seconds);
/// Sends `signal` to the process group of the started process `pid`, waits up
/// to timeout_seconds for `pid` to end, then kills the group; reaps `pid`.
ProcessResult StopProcess(pid_t pid, int signal, int timeout_seconds);

/// The value meaning "remove this variable" in ProcessOptions::env.
inline const char kUnsetVariable[] = "\x01unset";
