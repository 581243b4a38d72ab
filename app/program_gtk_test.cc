// The program under GTK on a virtual display: a close request while the
// worker still runs ends the loop, the worker's later calls are still carried
// out, the main thread sleeps until the worker ends, and the program returns
// 0 once the worker has ended.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/log.h"
#include "app/program_main.h"
#include "platform/window.h"
#include "platform/window_gtk_readback.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace {

testing::Environment* const kDisplay =
    testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// What the worker saw, read by the test once the program has returned.
struct WorkerView {
  GtkControlState banner;
  std::vector<std::string> lines_after_close;
  bool window_kept_after_close = false;
  bool close_shown = false;
};
WorkerView g_worker_view;

void WorkerClosedEarly() {
  g_worker_view.banner = InspectGtkControl(kBannerImageId);
  AddLogLine("before");
  GtkRequestClose();
  // The loop has ended; these calls need the main thread to keep serving.
  AddLogLine("after");
  ReplaceLogLine(1, "before, rewritten");
  g_worker_view.lines_after_close = InspectGtkControl(kLogListId).lines;
  g_worker_view.window_kept_after_close = InspectGtkWindow().exists;
  ShowCloseButton();
  g_worker_view.close_shown = InspectGtkControl(kCloseButtonId).shown;
}

TEST(ProgramGtkTest, CloseRequestWhileWorkerRunsLetsItFinish) {
  ScopedTempDir temp;  // for the payload start-up unpacks
  setenv("TMPDIR", temp.path.c_str(), 1);
  alarm(60);  // a deadlock fails the test instead of hanging it
  const WindowBackend& gtk = LoadedGtkBackend();
  ASSERT_EQ(ChooseWindowBackend(), &gtk);
  EXPECT_EQ(RunProgram(&gtk, WorkerClosedEarly), 0);
  alarm(0);
  unsetenv("TMPDIR");
  EXPECT_EQ(g_worker_view.lines_after_close,
            (std::vector<std::string>{"after", "before, rewritten"}));
  EXPECT_TRUE(g_worker_view.window_kept_after_close);
  EXPECT_TRUE(g_worker_view.close_shown);
  EXPECT_FALSE(InspectGtkWindow().exists);
  // The decoded banner was shown, cut at the client edge.
  EXPECT_TRUE(g_worker_view.banner.shown);
  EXPECT_EQ(g_worker_view.banner.width, 600);
  EXPECT_EQ(g_worker_view.banner.height, 70);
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
  GtkRequestClose();
  AddLogLine("after");  // served once the loop has ended, or by the loop
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long before = VoluntarySwitches(g_main_thread_id);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  g_main_thread_wakeups = VoluntarySwitches(g_main_thread_id) - before;
  ShowCloseButton();
}

// While it waits for the worker after a close request, the main thread sleeps
// until the worker ends or calls in; it does not wake on a timer.
TEST(ProgramGtkTest, WaitForTheWorkerDoesNotPoll) {
  ScopedTempDir temp;
  setenv("TMPDIR", temp.path.c_str(), 1);
  g_main_thread_id = pid_t(syscall(SYS_gettid));
  alarm(60);
  ASSERT_EQ(ChooseWindowBackend(), &LoadedGtkBackend());
  EXPECT_EQ(RunProgram(&LoadedGtkBackend(), WorkerSleepingAfterClose), 0);
  alarm(0);
  unsetenv("TMPDIR");
  ASSERT_GE(g_main_thread_wakeups, 0);
  // A 10 ms tick would wake it about a hundred times.
  EXPECT_LT(g_main_thread_wakeups, 40);
}

}  // namespace
