// The program with its window shown by a viewer on a virtual display: a close
// request while the worker still runs ends the loop, the worker's later calls
// are still carried out, the main thread sleeps until the worker ends, and
// the program returns 0 once the worker has ended.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/log.h"
#include "app/program_main.h"
#include "window/window.h"
#include "tests/support/viewer_readback.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace {

testing::Environment* const kDisplay =
    testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// What the worker saw, read by the test once the program has returned.
struct WorkerView {
  ViewerControlState banner;
  std::vector<std::string> lines_after_close;
  bool window_kept_after_close = false;
  bool close_shown = false;
};
WorkerView g_worker_view;

void WorkerClosedEarly() {
  // Answered once the viewer has made and shown everything sent before it;
  // the read-back comes on a socket of its own, in no order with the
  // program's messages.
  AddLogLine("before");
  g_worker_view.banner = InspectViewerControl(kBannerImageId);
  ViewerRequestClose();
  // The loop has ended; these calls still reach the window.
  AddLogLine("after");
  ReplaceLogLine(1, "before, rewritten");
  g_worker_view.lines_after_close = InspectViewerControl(kLogListId).lines;
  g_worker_view.window_kept_after_close = InspectViewerWindow().exists;
  ShowCloseButton();
  g_worker_view.close_shown = InspectViewerControl(kCloseButtonId).shown;
}

// Runs the program with its own temporary folder, under a deadlock guard.
int RunWithViewer(void (*worker)()) {
  ScopedTempDir temp;  // for the payload start-up unpacks
  setenv("TMPDIR", temp.path.c_str(), 1);
  alarm(60);  // a deadlock fails the test instead of hanging it
  const WindowBackend* window = ChooseWindowBackend();
  EXPECT_STREQ(window->name, "viewer");
  int exit_code = RunProgram(window, worker);
  alarm(0);
  unsetenv("TMPDIR");
  return exit_code;
}

TEST(ProgramGtkTest, CloseRequestWhileWorkerRunsLetsItFinish) {
  EXPECT_EQ(RunWithViewer(WorkerClosedEarly), 0);
  EXPECT_EQ(g_worker_view.lines_after_close,
            (std::vector<std::string>{"after", "before, rewritten"}));
  EXPECT_TRUE(g_worker_view.window_kept_after_close);
  EXPECT_TRUE(g_worker_view.close_shown);
  EXPECT_EQ(ViewerProcessId(), -1) << "the viewer outlived its window";
  // The decoded banner was shown, cut at the client edge.
  EXPECT_TRUE(g_worker_view.banner.shown);
  EXPECT_EQ(g_worker_view.banner.width, 600);
  EXPECT_EQ(g_worker_view.banner.height, 70);
  // The program itself never loaded GTK.
  EXPECT_EQ(dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

// Global: the main thread's id and how often it woke while the worker slept.
pid_t g_main_thread_id = 0;
long g_main_thread_wakeups = -1;

long VoluntarySwitches(pid_t thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("voluntary_ctxt_switches:"))
      return std::stol(line.substr(24));
  return -1;
}

void WorkerSleepingAfterClose() {
  ViewerRequestClose();
  AddLogLine("after");  // answered once the loop has ended, or before
  long before = VoluntarySwitches(g_main_thread_id);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  g_main_thread_wakeups = VoluntarySwitches(g_main_thread_id) - before;
  ShowCloseButton();
}

// While it waits for the worker after a close request, the main thread sleeps
// until the worker ends or wakes it; it does not wake on a timer.
TEST(ProgramGtkTest, WaitForTheWorkerDoesNotPoll) {
  g_main_thread_id = pid_t(syscall(SYS_gettid));
  EXPECT_EQ(RunWithViewer(WorkerSleepingAfterClose), 0);
  ASSERT_GE(g_main_thread_wakeups, 0);
  // Reading the end of the loop and going to wait for the worker take a few;
  // even a 200 ms timer would take five.
  EXPECT_LT(g_main_thread_wakeups, 5);
}

}  // namespace
