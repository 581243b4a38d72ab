// The packed tool whose window viewer goes, every way a viewer can go and at
// each moment of a run: killed, crashed, stopped, its X server killed, its
// window manager and then its server ended, its window destroyed by another
// client; while the window is made, while its controls are made, in the
// middle of the run and after it. The run must finish on the console: every
// batch applied once, the lines the window showed before the loss and the
// lines on standard output after it make the whole log exactly once, exit
// 0, nothing on standard error, and no temporary file left.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/e2e_setup.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace {

const char kTable[] = "window_loss";
constexpr int kBatches = 6;

// A run of its own: the table is dropped first, so a repeated test starts
// from nothing.
std::string LossScript() {
  std::string script = std::string("DROP TABLE IF EXISTS ") + kTable +
                       "\ngo\nCREATE TABLE " + kTable + " (id INTEGER)";
  for (int row = 1; row <= kBatches; ++row)
    script += "\ngo\nINSERT INTO " + std::string(kTable) + " VALUES (" +
              std::to_string(row) + ")";
  return script;
}

// The log, one line each, with the time of day made neutral.
std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (line.starts_with("Update started : "))
      line = "Update started : (time)";
    lines.push_back(line);
  }
  return lines;
}

struct Loss {
  const char* name;       ///< as the shim takes it
  bool own_display;       ///< the loss ends the display itself
  bool stops_the_viewer;  ///< only the reply deadline shows it
};

const Loss kLosses[] = {
    {"kill", false, false},  {"segv", false, false},
    {"stop", false, true},   {"server", true, false},
    {"wm-server", true, false}, {"destroy", false, false},
};
const char* const kMoments[] = {"start", "controls", "mid-run", "after-run"};

class WindowLossTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    ASSERT_TRUE(StartDisplayWithManager(&display_, &err)) << err;
  }
  static void TearDownTestSuite() { StopXvfb(&display_); }

  void SetUp() override {
    std::string err;
    exe_ = PackDistributable(dir_.path, "update", kSqliteSource, "anyone",
                             LossScript().c_str(), &err);
    ASSERT_FALSE(exe_.empty()) << err;
    std::filesystem::create_directory(dir_.File("tmp"));
    // The whole log, as a run without a display writes it.
    ProcessResult console = RunProcess(DistributableRun(exe_, dir_.File("tmp")));
    ASSERT_EQ(console.exit_code, 0) << console.err;
    expected_ = LogLines(console.out);
    ASSERT_EQ(expected_.back(), "Database update finished!");
  }

  // Runs the tool on `display` with the viewer lost as `loss` asks at
  // `moment`, and checks the run. A viewer that `lies` (answers for what it
  // was not asked) may have made the program take lines for shown that it
  // never showed: then only the run's end is checked.
  void RunAndCheck(const std::string& display, const std::string& loss,
                   const std::string& moment, const XvfbDisplay* own,
                   bool stops, bool lies = false) {
    std::string transcript = dir_.File("transcript");
    std::filesystem::remove(transcript);
    ProcessOptions run = DistributableRun(exe_, dir_.File("tmp"), display);
    PreloadIntoTool(&run, VIEWER_LOSS_SHIM);
    run.env["DBUPDATE_TEST_TRANSCRIPT"] = transcript;
    run.env["DBUPDATE_TEST_LOSS"] = loss;
    run.env["DBUPDATE_TEST_LOSS_AT"] = moment;
    if (own) {
      run.env["DBUPDATE_TEST_SERVER_PID"] = std::to_string(own->server);
      run.env["DBUPDATE_TEST_WM_PID"] = std::to_string(own->window_manager);
    }
    // A stopped viewer is waited for a few seconds here, not a user's 30
    // (the viewer's start, which the sanitizers slow down, still has 30).
    if (stops) run.env["DBUPDATE_TEST_VIEWER_REPLY_MS"] = "5000";
    pid_t tool =
        StartWithOutputInFiles(run, dir_.File("out"), dir_.File("err"));
    ASSERT_GT(tool, 0);
    ProcessResult ended = WaitProcess(tool, 120);

    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.exit_code, 0);
    EXPECT_EQ(SqliteRowCount(kTable), kBatches);
    EXPECT_EQ(ReadTestFile(dir_.File("err")), "");
    if (lies) return;
    std::vector<std::string> log =
        LogLines(ReadTestFile(transcript) + ReadTestFile(dir_.File("out")));
    EXPECT_EQ(log, expected_) << "shown in the window:\n"
                              << ReadTestFile(transcript) << "written:\n"
                              << ReadTestFile(dir_.File("out"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("tmp")));
    // The loss came when it was asked for: before the window showed a line,
    // between two lines, or once the window had shown them all (and then
    // nobody clicked Close: only the viewer's going ended the run).
    size_t shown = LogLines(ReadTestFile(transcript)).size();
    if (moment == "mid-run") {
      EXPECT_GT(shown, 0u);
      EXPECT_LT(shown, expected_.size());
    } else {
      const bool after_run = moment == "after-run" || moment == "close-answered";
      EXPECT_EQ(shown, after_run ? expected_.size() : 0u);
    }
  }

  static XvfbDisplay display_;
  ScopedTempDir dir_;
  std::string exe_;
  std::vector<std::string> expected_;
};

XvfbDisplay WindowLossTest::display_;

TEST_F(WindowLossTest, RunFinishesOnTheConsoleWhateverEndsTheViewer) {
  for (const Loss& loss : kLosses) {
    for (const char* moment : kMoments) {
      SCOPED_TRACE(std::string(loss.name) + " at " + moment);
      XvfbDisplay own;
      std::string display = display_.name, err;
      if (loss.own_display) {
        ASSERT_TRUE(StartDisplayWithManager(&own, &err)) << err;
        display = own.name;
      }
      RunAndCheck(display, loss.name, moment,
                  loss.own_display ? &own : nullptr, loss.stops_the_viewer);
      StopXvfb(&own);
    }
  }
}

// The viewer goes right after it has answered that Close is shown: the
// answer and the end of the stream come together, and whichever thread reads
// them, the console must learn that Close is shown, or it waits for ever.
TEST_F(WindowLossTest, ViewerGoneRightAfterShowingClose) {
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    RunAndCheck(display_.name, "kill", "close-answered", nullptr, false);
    if (HasFailure()) break;
  }
}

// A viewer that breaks is dropped like one that goes: one that floods the
// program with answers to nothing, of 16 MiB or of nothing (kept, they held
// gigabytes within seconds and the run never ended), and one that answers
// each line 2.5 s late (it held a run for minutes).
TEST_F(WindowLossTest, BrokenViewerIsDropped) {
  for (const char* loss : {"flood", "flood-small", "slow"}) {
    SCOPED_TRACE(loss);
    RunAndCheck(display_.name, loss, "mid-run", nullptr, false,
                /*lies=*/std::string(loss) != "slow");
  }
}

// A display that is named but gone before the run: the viewer cannot open
// it, and the whole run is on the console.
TEST_F(WindowLossTest, DisplayGoneAtStart) {
  XvfbDisplay gone;
  std::string err;
  ASSERT_TRUE(StartXvfb(&gone, &err)) << err;
  StopXvfb(&gone);
  RunAndCheck(gone.name, "", "", nullptr, false);
}

}  // namespace
