// The program under GTK when its X server ends in the middle of a run while
// a call of the worker waits for the main thread: that call and every later
// one reach standard output as the console writes them, and the program
// returns 0 once the worker has ended; started again with the display gone,
// the whole run goes to standard output. A program of its own: GTK opens one
// display per process, and this one ends.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/log.h"
#include "app/program_main.h"
#include "platform/window.h"
#include "platform/window_gtk_readback.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace {

// Global: the display the worker ends.
XvfbDisplay g_display;

void WorkerLosingTheDisplay() {
  AddLogLine("before");
  // The main thread is kept away from the display until the worker's next
  // call waits for it and the server has gone.
  std::atomic<bool> release{false};
  GtkHoldMainThread(release);
  std::thread ender([&] {
    while (GtkWaitingCallCount() == 0) std::this_thread::yield();
    StopXvfb(&g_display);
    release = true;
  });
  AddLogLine("waiting when the display went");
  ender.join();
  ReplaceLogLine(1, "before, rewritten");
  ShowCloseButton();
}

void WorkerOfARunWithoutDisplay() {
  AddLogLine("Update at 0 %");
  AddLogLine(" ");
  ReplaceLogLine(1, "Update at 100 %");
  ShowCloseButton();
}

TEST(ProgramDisplayLossTest, LogGoesToStandardOutputOnceTheDisplayIsGone) {
  ScopedTempDir temp;  // for the payload start-up unpacks, and the output
  setenv("TMPDIR", temp.path.c_str(), 1);
  std::string err;
  ASSERT_TRUE(StartXvfb(&g_display, &err)) << err;
  setenv("DISPLAY", g_display.name.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("NO_AT_BRIDGE", "1", 1);
  alarm(60);  // a deadlock fails the test instead of hanging it
  ASSERT_EQ(ChooseWindowBackend(), &LoadedGtkBackend());
  {
    CapturedStdout captured(temp.File("out"));
    EXPECT_EQ(RunProgram(&LoadedGtkBackend(), WorkerLosingTheDisplay), 0);
  }
  EXPECT_EQ(ReadTestFile(temp.File("out")),
            "waiting when the display went\nbefore, rewritten\n");
  EXPECT_FALSE(InspectGtkWindow().exists);

  {
    CapturedStdout captured(temp.File("out"));
    EXPECT_EQ(RunProgram(&LoadedGtkBackend(), WorkerOfARunWithoutDisplay), 0);
  }
  alarm(0);
  unsetenv("TMPDIR");
  EXPECT_EQ(ReadTestFile(temp.File("out")),
            "Update at 0 %\n \nUpdate at 100 %\n");
}

}  // namespace
