// The program's start-up and shutdown order around a worker, through the
// recording backend.
#include "app/program_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "app/log.h"
#include "app/run_state.h"
#include "window/window.h"
#include "tests/support/window_recording.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

// Position of `call` in the recorded calls; the size when it is missing.
size_t IndexOf(const Lines& calls, const std::string& call) {
  // std::find gives end() when the call is missing, so the result is then calls.size(), which
  // callers compare against.
  return size_t(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

// Spins, yielding, until `call` is recorded; there is no timeout, so a call that never comes hangs
// the test.
void WaitForCall(const std::string& call) {
  for (;;) {
    Lines calls = RecordedCalls();
    if (IndexOf(calls, call) < calls.size()) return;
    std::this_thread::yield();
  }
}

// Start-up unpacks the payload in the temporary folder: a fresh one per test.
class ProgramMainTest : public testing::Test {
 protected:
  // RunProgram's payload extraction uses TMPDIR, so it points at this test's fresh folder.
  void SetUp() override {
    setenv("TMPDIR", temp.path.c_str(), 1);
    ResetRecording();
  }
  void TearDown() override { unsetenv("TMPDIR"); }
  ScopedTempDir temp;
};

void WorkerUsingDeepStack() {
  // A thread given a few pages of stack would crash here.
  volatile char deep[512 * 1024];
  std::memset(const_cast<char*>(deep), 1, sizeof deep);
  AddLogLine("Connected to demo");
  AddLogLine("Update at 0 %");
  AddLogLine(" ");
  ReplaceLogLine(1, "Update at 100 %");
  AddLogLine("Database update finished!");
  ShowCloseButton();
}

TEST_F(ProgramMainTest, StartsWindowThenWorkerAndShutsDownAfterIt) {
  EXPECT_EQ(RunProgram(&kRecordingWindowBackend, WorkerUsingDeepStack), 0);
  EXPECT_EQ(RecordedCalls(),
            (Lines{"window Orvanel : Database Update", "list 1", "picture 0",
                   "button 3 Close", "hide 3", "insert 1 0 Connected to demo",
                   "insert 1 0 Update at 0 %", "insert 1 0  ",
                   "replace 1 1 Update at 100 %",
                   "insert 1 0 Database update finished!", "show 3",
                   "loop ended", "destroy"}));
  // Trace: "Connected", then "Update at 0 %" and " " each go on top, replace at 1 rewrites "Update
  // at 0 %", and "finished" goes on top.
  EXPECT_EQ(RecordedListLines(kLogListId),
            (Lines{"Database update finished!", " ", "Update at 100 %",
                   "Connected to demo"}));
  EXPECT_EQ(g_run_state.UiFont, nullptr);
  EXPECT_FALSE(g_run_state.WorkerThread);
}

void WorkerOutlivingTheLoop() {
  AddLogLine("before");
  // The loop ends while the worker still runs; waiting for "loop ended" means "after" can only be
  // carried out by serve_until.
  RecordedRequestClose();
  WaitForCall("loop ended");
  AddLogLine("after");
  ShowCloseButton();
}

TEST_F(ProgramMainTest, CloseRequestEndsLoopButTheWorkerFinishesFirst) {
  EXPECT_EQ(RunProgram(&kRecordingWindowBackend, WorkerOutlivingTheLoop), 0);
  Lines calls = RecordedCalls();
  EXPECT_LT(IndexOf(calls, "insert 1 0 before"), IndexOf(calls, "loop ended"));
  EXPECT_LT(IndexOf(calls, "loop ended"), IndexOf(calls, "insert 1 0 after"));
  // "destroy" comes last, so the window is destroyed only after the worker's last call.
  EXPECT_EQ(calls.back(), "destroy");
  EXPECT_EQ(RecordedListLines(kLogListId), (Lines{"after", "before"}));
}

}  // namespace
