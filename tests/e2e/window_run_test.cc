// The packed tool in its real window on a virtual display with a window
// manager, driven from outside: the window and its size, Close hidden while
// the run goes on, Close ending the process once the run is over, a close
// request in the middle of a run that does not cut the run short, a run
// without a worker thread, and a window opened where no session bus is named.
// Runs that lose their window: window_loss_test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/e2e/e2e_setup.h"
#include "tests/support/x11_window.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace {

const char kTitle[] = "Orvanel : Database Update";
// The middle of the Close button, in client coordinates.
const int kCloseX = 540 + 53 / 2;
const int kCloseY = 260 + 26 / 2;
// Rows in the table while a held run waits.
constexpr int kHeldRows = 2;

class WindowRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    ASSERT_TRUE(StartDisplayWithManager(&display_, &err)) << err;
  }
  static void TearDownTestSuite() { StopXvfb(&display_); }

  // Packs the script; what starts the tool on `display`.
  ProcessOptions Pack(const std::string& script,
                      const std::string& display = display_.name) {
    std::string err;
    std::string exe = PackDistributable(dir_.path, "update", kSqliteSource,
                                        "anyone", script.c_str(), &err);
    EXPECT_FALSE(exe.empty()) << err;
    std::filesystem::create_directory(dir_.File("tmp"));
    return DistributableRun(exe, dir_.File("tmp"), display);
  }

  // Packs a slow run into `table` and starts the tool on the display, held
  // in its pause after row kHeldRows until Release: a run in its middle for
  // as long as the test needs, however fast or slow the machine. The table
  // is dropped here, before the start, so that a repeated test cannot count
  // the rows of the one before; the run drops it too, as a user's would.
  pid_t StartHeld(const std::string& table, bool fail_at_end = false,
                  int inherited_fd = -1) {
    std::string err;
    EXPECT_TRUE(DropTestTable(kSqliteSource, table, &err)) << err;
    ProcessOptions run = Pack("DROP TABLE IF EXISTS " + table + "\ngo\n" +
                              SlowScript(table, fail_at_end));
    PreloadIntoTool(&run, HELD_RUN_SHIM);
    // The drop and the creation come first.
    run.env["DBUPDATE_TEST_HOLD_AT"] = std::to_string(kHeldRows + 2);
    run.env["DBUPDATE_TEST_HOLD_FILE"] = dir_.File("hold");
    EXPECT_TRUE(WriteTestFile(dir_.File("hold"), ""));
    run.inherited_fd = inherited_fd;
    return StartProcess(run);
  }
  void Release() { std::filesystem::remove(dir_.File("hold")); }

  // Waits, up to a minute, until `tool` has only its main thread left: its
  // run is over and Close has been shown. false when it ended first.
  static bool WaitForTheRunToEnd(pid_t tool) {
    std::string tasks = "/proc/" + std::to_string(tool) + "/task";
    for (int waited = 0; waited < 6000 && ProcessRunning(tool); ++waited) {
      std::error_code error;
      auto count = std::distance(std::filesystem::directory_iterator(tasks, error),
                                 std::filesystem::directory_iterator());
      if (!error && count == 1) return true;
      usleep(10000);
    }
    return false;
  }

  // Clicks where Close appears until the tool ends, for a few tries; with
  // xdotool, as the window may be gone by the next click. How it ended.
  static ProcessResult ClickCloseUntilItEnds(pid_t tool, unsigned long window) {
    ProcessOptions click;
    click.argv = {"/usr/bin/xdotool", "mousemove", "--window",
                  std::to_string(window), std::to_string(kCloseX),
                  std::to_string(kCloseY), "click", "1"};
    click.env["DISPLAY"] = display_.name;
    for (int tries = 0; tries < 50 && ProcessRunning(tool); ++tries) {
      RunProcess(click);
      usleep(200000);
    }
    return WaitProcess(tool, 20);
  }

  static XvfbDisplay display_;
  ScopedTempDir dir_;
};

XvfbDisplay WindowRunTest::display_;


// A finished and a failed run: the window is there before the run ends, Close
// does nothing until the run is over, and then ends the process with exit 0.
TEST_F(WindowRunTest, CloseEndsTheProgramOnlyAfterTheRun) {
  struct Run {
    const char* table;
    bool fail_at_end;
    const char* picture;  ///< kept for the documentation
  };
  const Run runs[] = {{"window_done", false, "finished-run.png"},
                      {"window_failed", true, "failed-run.png"}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.table);
    pid_t tool = StartHeld(run.table, run.fail_at_end);
    ASSERT_GT(tool, 0);
    unsigned long window = WaitForWindow(display_.name, kTitle, 60000);
    if (!window) Release();
    ASSERT_NE(window, 0u) << "no window titled " << kTitle;
    // The files the payload brought were removed before the window opened.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("tmp")));
    int width = 0, height = 0;
    ASSERT_TRUE(WindowClientSize(display_.name, window, &width, &height));
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, 300);

    // Where Close will be, a click during the run is not taken for Close:
    // the window still waits for Close once the run is over. (Were the
    // click taken, the program would end as soon as its run did.)
    ASSERT_TRUE(ClickInWindow(display_.name, window, kCloseX, kCloseY));
    WaitForSqliteRows(run.table, kHeldRows);
    EXPECT_EQ(SqliteRowCount(run.table), kHeldRows) << "not held";
    Release();
    ASSERT_TRUE(WaitForTheRunToEnd(tool)) << "it ended without Close";
    EXPECT_EQ(SqliteRowCount(run.table), kSlowBatches);
    usleep(500000);  // the time it would take to end, were it ending
    EXPECT_TRUE(ProcessRunning(tool)) << "the click during the run ended it";
    if (const char* docs = getenv("DBUPDATE_SCREENSHOT_DIR"))
      SaveWindowPicture(display_.name, window,
                        std::string(docs) + "/" + run.picture);

    ProcessResult ended = ClickCloseUntilItEnds(tool, window);
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.exit_code, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("tmp")));
    std::filesystem::remove_all(dir_.File("tmp"));
  }
}

// A close request while the run goes on ends the event loop, but the process
// waits for the run: every batch is applied before it exits with 0.
TEST_F(WindowRunTest, CloseRequestMidRunLetsTheRunFinish) {
  pid_t tool = StartHeld("window_closed");
  ASSERT_GT(tool, 0);
  unsigned long window = WaitForWindow(display_.name, kTitle, 60000);
  if (!window) Release();
  ASSERT_NE(window, 0u);

  ASSERT_TRUE(SendCloseRequest(display_.name, window));
  Release();
  ProcessResult ended = WaitProcess(tool, 60);

  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(SqliteRowCount("window_closed"), kSlowBatches);
}

// A worker thread that cannot be started: the run is made on the main thread
// and the window then waits for Close as usual.
TEST_F(WindowRunTest, WithoutAWorkerThreadTheRunStillEndsWithClose) {
  std::string err;
  ASSERT_TRUE(DropTestTable(kSqliteSource, "window_no_thread", &err)) << err;
  ProcessOptions run = Pack("DROP TABLE IF EXISTS window_no_thread\ngo\n" +
                            SlowScript("window_no_thread"));
  FailThreadStarts(&run);
  pid_t tool = StartProcess(run);
  ASSERT_GT(tool, 0);
  unsigned long window = WaitForWindow(display_.name, kTitle, 20000);
  ASSERT_NE(window, 0u);
  WaitForSqliteRows("window_no_thread", kSlowBatches);
  EXPECT_EQ(SqliteRowCount("window_no_thread"), kSlowBatches);
  ProcessResult ended = ClickCloseUntilItEnds(tool, window);
  EXPECT_FALSE(ended.timed_out) << "Close did not end the program";
  EXPECT_EQ(ended.exit_code, 0);
}

// Where no session bus is named (a remote X session, a bare X server), the
// window opens without D-Bus starting one for it: that bus would outlive the
// tool. The launcher D-Bus would start is replaced by one that leaves a mark.
TEST_F(WindowRunTest, TheWindowStartsNoSessionBus) {
  std::filesystem::create_directory(dir_.File("bin"));
  const std::string launcher = dir_.File("bin/dbus-launch");
  const std::string mark = dir_.File("bus-launched");
  ASSERT_TRUE(
      WriteTestFile(launcher, "#!/bin/sh\ntouch '" + mark + "'\nexit 1\n"));
  ASSERT_EQ(chmod(launcher.c_str(), 0755), 0);
  ProcessOptions run = Pack("DROP TABLE IF EXISTS window_no_bus\ngo\n");
  run.env["DBUS_SESSION_BUS_ADDRESS"] = kUnsetVariable;
  const char* path = std::getenv("PATH");
  run.env["PATH"] = dir_.File("bin") + ":" + (path ? path : "/usr/bin:/bin");
  pid_t tool = StartProcess(run);
  ASSERT_GT(tool, 0);
  unsigned long window = WaitForWindow(display_.name, kTitle, 60000);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitForTheRunToEnd(tool));
  ProcessResult ended = ClickCloseUntilItEnds(tool, window);
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(mark)) << "a session bus was launched";
}

// A descriptor the tool inherited (here a file of the test's) stays the
// tool's: the viewer, which runs GTK and its modules, is handed none of it.
TEST_F(WindowRunTest, TheViewerGetsNoInheritedDescriptor) {
  const std::string inherited = dir_.File("inherited");
  ASSERT_TRUE(WriteTestFile(inherited, "handed to the tool"));
  // Above the numbers the tool opens itself, as a launcher's leaked one is.
  const int opened = open(inherited.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GT(opened, 2);
  const int fd = fcntl(opened, F_DUPFD_CLOEXEC, 100);
  close(opened);
  ASSERT_GE(fd, 100);
  pid_t tool = StartHeld("window_inherited", false, fd);
  close(fd);
  ASSERT_GT(tool, 0);
  unsigned long window = WaitForWindow(display_.name, kTitle, 60000);
  if (!window) Release();
  ASSERT_NE(window, 0u);
  // The viewer: the tool's child.
  pid_t viewer = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line == "PPid:\t" + std::to_string(tool))
        viewer = pid_t(std::atoi(entry.path().filename().c_str()));
  }
  const auto holds = [&](pid_t pid) {
    std::error_code error;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error))
      if (std::filesystem::read_symlink(entry.path(), error) == inherited)
        return true;
    return false;
  };
  EXPECT_NE(viewer, 0);
  EXPECT_TRUE(holds(tool));
  EXPECT_FALSE(holds(viewer));
  Release();
  ASSERT_TRUE(WaitForTheRunToEnd(tool));
  ProcessResult ended = ClickCloseUntilItEnds(tool, window);
  EXPECT_EQ(ended.exit_code, 0);
}

}  // namespace
