// The built executable as a user starts it: without a display it writes its
// log to standard output; on a display it shows its window, and Close ends it;
// started with a standard stream closed, that stream is the null device.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/scoped_temp_dir.h"
#include "tests/support/subprocess.h"
#include "tests/support/xvfb_display.h"

namespace {

testing::Environment* const kDisplay =
    testing::AddGlobalTestEnvironment(new XvfbEnvironment);

const char kTitle[] = "Orvanel : Database Update";

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs an X client on the test display and returns its standard output.
std::string RunOnDisplay(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.argv = argv;
  options.timeout_seconds = 20;
  ProcessResult result = RunProcess(options);
  return result.exit_code == 0 ? result.out : "";
}

// The id of the window titled kTitle once there is one, polled for: a search
// fails now and then while another client's window is going away. "" when
// none came within 30 s.
std::string ProgramWindow() {
  for (int tries = 0; tries < 300; ++tries) {
    std::string found = RunOnDisplay(
        {"/usr/bin/xdotool", "search", "--name", std::string("^") + kTitle + "$"});
    if (!found.empty()) return found.substr(0, found.find('\n'));
    usleep(100000);
  }
  return "";
}

// Waits up to 30 s until no window titled kTitle is left from an earlier
// program, so that the next program's window is not taken for that one.
void WaitUntilNoProgramWindow() {
  for (int tries = 0; tries < 300; ++tries) {
    ProcessOptions search;
    search.argv = {"/usr/bin/xdotool", "search", "--name",
                   std::string("^") + kTitle + "$"};
    search.timeout_seconds = 20;
    if (RunProcess(search).out.empty()) return;
    usleep(100000);
  }
}

TEST(DbupdateExeTest, WithoutDisplayWritesTheLogToStandardOutput) {
  ScopedTempDir temp;
  ProcessOptions options;
  options.argv = {DBUPDATE_EXE};
  options.env = {{"DISPLAY", kUnsetVariable},
                 {"WAYLAND_DISPLAY", kUnsetVariable},
                 {"TMPDIR", temp.path}};
  ProcessResult result = RunProcess(options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  // The executable carries no payload, so the run reports the missing script.
  std::vector<std::string> lines = SplitLines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[0], "Error : Please contact Orvanel");
  EXPECT_EQ(lines[1], "Script File not found !");
  std::string time_shape = lines[2];
  for (char& c : time_shape)
    if (c >= '0' && c <= '9') c = 'd';
  EXPECT_EQ(time_shape, "dd:dd:dd") << lines[2];
}

TEST(DbupdateExeTest, ShowsItsWindowAndEndsWithZeroOnClose) {
  ScopedTempDir temp;
  ProcessOptions options;
  options.argv = {DBUPDATE_EXE};
  options.env = {{"TMPDIR", temp.path}};
  WaitUntilNoProgramWindow();
  pid_t program = StartProcess(options);
  ASSERT_GT(program, 0);
  std::string window = ProgramWindow();
  ASSERT_FALSE(window.empty()) << "no window titled " << kTitle;
  std::string info = RunOnDisplay({"/usr/bin/xwininfo", "-id", window});
  EXPECT_NE(info.find("Width: 600\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 300\n"), std::string::npos) << info;

  // Close appears when the run is over; click where it sits until the
  // program ends. A deadline, not a count of tries: under a sanitizer on a
  // busy machine each try takes far longer than its 100 ms pause.
  int status = 0;
  pid_t ended = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ended == 0 && std::chrono::steady_clock::now() < deadline) {
    RunOnDisplay({"/usr/bin/xdotool", "mousemove", "--window", window, "566",
                  "273", "click", "1"});
    usleep(100000);
    ended = waitpid(program, &status, WNOHANG);
  }
  if (ended == 0) WaitProcess(program, 0);
  ASSERT_EQ(ended, program) << "Close did not end the program";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Started with one of its standard streams closed, the program finds the
// null device there, not a file GTK or GLib opened later (whose number would
// then receive the log); broken pipes and hang-ups are ignored on purpose,
// interrupt and termination are not.
TEST(DbupdateExeTest, ClosedStandardStreamsAreTheNullDevice) {
  for (int closed = 0; closed <= 2; ++closed) {
    SCOPED_TRACE("descriptor " + std::to_string(closed));
    ScopedTempDir temp;
    ProcessOptions options;
    options.argv = {"/bin/sh", "-c",
                    "exec \"$0\" " + std::to_string(closed) + ">&-",
                    DBUPDATE_EXE};
    options.env = {{"TMPDIR", temp.path}};
    WaitUntilNoProgramWindow();
    pid_t program = StartProcess(options);
    ASSERT_GT(program, 0);
    // Once the window is there, the program has opened all it opens.
    ASSERT_FALSE(ProgramWindow().empty()) << "no window titled " << kTitle;
    std::string proc = "/proc/" + std::to_string(program);
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(
                  proc + "/fd/" + std::to_string(closed), error),
              "/dev/null");

    std::ifstream status(proc + "/status");
    unsigned long long ignored = 0;
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("SigIgn:"))
        ignored = std::stoull(line.substr(7), nullptr, 16);
    auto is_ignored = [&](int signal) { return (ignored >> (signal - 1)) & 1; };
    EXPECT_TRUE(is_ignored(SIGPIPE));
    EXPECT_TRUE(is_ignored(SIGHUP));
    EXPECT_FALSE(is_ignored(SIGINT));
    EXPECT_FALSE(is_ignored(SIGTERM));

    // Termination is not held back: the process ends by the signal at once.
    kill(program, SIGTERM);
    ProcessResult ended = WaitProcess(program, 10);
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.term_signal, SIGTERM);
  }
}

}  // namespace
