// The program under GTK on a virtual display: a close request while the
// worker still runs ends the loop, the worker's later calls are still carried
// out, and the program returns 0 once the worker has ended.
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
