// The packed tool in its real window on a virtual display with a window
// manager, driven from outside: the window and its size, Close hidden while
// the run goes on, Close ending the process once the run is over, and a close
// request in the middle of a run that does not cut the run short.
#include <gtest/gtest.h>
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
// Each successful batch is followed by a 100 ms pause, so this many batches
// keep a run going for a few seconds.
const int kSlowBatches = 30;

class WindowRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    ASSERT_TRUE(StartXvfb(&display_, &err)) << err;
    ASSERT_TRUE(StartWindowManager(&display_, &err)) << err;
  }
  static void TearDownTestSuite() { StopXvfb(&display_); }

  // A script that makes `table` and adds kSlowBatches rows, one a batch; with
  // `fail_at_end` a last batch fails.
  static std::string SlowScript(const std::string& table, bool fail_at_end) {
    std::string script = "CREATE TABLE " + table + " (id INTEGER)";
    for (int row = 1; row <= kSlowBatches; ++row)
      script += "\ngo\nINSERT INTO " + table + " VALUES (" +
                std::to_string(row) + ")";
    if (fail_at_end) script += "\ngo\nINSERT INTO no_such_table VALUES (0)";
    return script;
  }

  static int RowCount(const std::string& table) {
    std::string rows, err;
    if (!QueryTestDatabase(kSqliteSourceName, "SELECT count(*) FROM " + table,
                           &rows, &err))
      return -1;
    return std::atoi(rows.c_str());
  }

  // Polls until the table holds every row, or about a minute has passed.
  static void WaitForAllRows(const std::string& table) {
    for (int tries = 0; tries < 600 && RowCount(table) < kSlowBatches; ++tries)
      usleep(100000);
  }

  // Packs the script and starts the tool on the display.
  pid_t Start(const std::string& script) {
    std::string err;
    std::string exe = PackDistributable(dir_.path, "update", kSqliteSourceName,
                                        "anyone", script.c_str(), &err);
    EXPECT_FALSE(exe.empty()) << err;
    std::filesystem::create_directory(dir_.File("tmp"));
    return StartProcess(DistributableRun(exe, dir_.File("tmp"), display_.name));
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
    EXPECT_LT(RowCount(run.table), kSlowBatches) << "the run ended first";
    int width = 0, height = 0;
    ASSERT_TRUE(WindowClientSize(display_.name, window, &width, &height));
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, 300);

    // Where Close will be, a click during the run does nothing.
    ASSERT_TRUE(ClickInWindow(display_.name, window, kCloseX, kCloseY));
    usleep(500000);
    EXPECT_TRUE(ProcessRunning(tool)) << "a click ended the run";

    WaitForAllRows(run.table);
    EXPECT_EQ(RowCount(run.table), kSlowBatches);
    usleep(1000000);  // the pause after the last batch, then Close appears
    EXPECT_TRUE(ProcessRunning(tool));
    if (const char* docs = getenv("DBUPDATE_SCREENSHOT_DIR"))
      SaveWindowPicture(display_.name, window,
                        std::string(docs) + "/" + run.picture);

    ASSERT_TRUE(ClickInWindow(display_.name, window, kCloseX, kCloseY));
    ProcessResult ended = WaitProcess(tool, 20);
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
  for (int tries = 0; tries < 100 && RowCount("window_closed") < 3; ++tries)
    usleep(50000);
  ASSERT_LT(RowCount("window_closed"), kSlowBatches);

  ASSERT_TRUE(SendCloseRequest(display_.name, window));
  ProcessResult ended = WaitProcess(tool, 60);

  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(RowCount("window_closed"), kSlowBatches);
}

}  // namespace
