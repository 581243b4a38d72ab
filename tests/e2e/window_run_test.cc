// The packed tool in its real window on a virtual display with a window
// manager, driven from outside: the window and its size, Close hidden while
// the run goes on, Close ending the process once the run is over, a close
// request in the middle of a run that does not cut the run short, and a run
// without a worker thread. Runs that lose their window: window_loss_test.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/e2e_setup.h"
#include "tests/e2e/x11_window.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace {

const char kTitle[] = "Orvanel : Database Update";
// The middle of the Close button, in client coordinates.
const int kCloseX = 540 + 53 / 2;
const int kCloseY = 260 + 26 / 2;
class WindowRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    ASSERT_TRUE(StartXvfb(&display_, &err)) << err;
    ASSERT_TRUE(StartWindowManager(&display_, &err)) << err;
  }
  static void TearDownTestSuite() { StopXvfb(&display_); }

  // Packs the script; what starts the tool on `display`.
  ProcessOptions Pack(const std::string& script,
                      const std::string& display = display_.name) {
    std::string err;
    std::string exe = PackDistributable(dir_.path, "update", kSqliteSourceName,
                                        "anyone", script.c_str(), &err);
    EXPECT_FALSE(exe.empty()) << err;
    std::filesystem::create_directory(dir_.File("tmp"));
    return DistributableRun(exe, dir_.File("tmp"), display);
  }

  // Packs the script and starts the tool on the display.
  pid_t Start(const std::string& script) { return StartProcess(Pack(script)); }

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
    pid_t tool = Start(SlowScript(run.table, run.fail_at_end));
    ASSERT_GT(tool, 0);
    unsigned long window = WaitForWindow(display_.name, kTitle, 20000);
    ASSERT_NE(window, 0u) << "no window titled " << kTitle;
    EXPECT_LT(SqliteRowCount(run.table), kSlowBatches) << "the run ended first";
    int width = 0, height = 0;
    ASSERT_TRUE(WindowClientSize(display_.name, window, &width, &height));
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, 300);

    // Where Close will be, a click during the run does nothing.
    ASSERT_TRUE(ClickInWindow(display_.name, window, kCloseX, kCloseY));
    usleep(500000);
    EXPECT_TRUE(ProcessRunning(tool)) << "a click ended the run";

    WaitForSqliteRows(run.table, kSlowBatches);
    EXPECT_EQ(SqliteRowCount(run.table), kSlowBatches);
    usleep(1000000);  // the pause after the last batch, then Close appears
    EXPECT_TRUE(ProcessRunning(tool));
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
  pid_t tool = Start(SlowScript("window_closed", false));
  ASSERT_GT(tool, 0);
  unsigned long window = WaitForWindow(display_.name, kTitle, 20000);
  ASSERT_NE(window, 0u);
  WaitForSqliteRows("window_closed", 3);
  ASSERT_LT(SqliteRowCount("window_closed"), kSlowBatches);

  ASSERT_TRUE(SendCloseRequest(display_.name, window));
  ProcessResult ended = WaitProcess(tool, 60);

  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(SqliteRowCount("window_closed"), kSlowBatches);
}

// A worker thread that cannot be started: the run is made on the main thread
// and the window then waits for Close as usual.
TEST_F(WindowRunTest, WithoutAWorkerThreadTheRunStillEndsWithClose) {
  ProcessOptions run = Pack(SlowScript("window_no_thread"));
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

}  // namespace
