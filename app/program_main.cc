// Start-up, event loop and shutdown, in the fixed order the program follows.
#include "app/program_main.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/banner.h"
#include "app/log.h"
#include "app/main_window.h"
#include "app/run_state.h"
#include "payload/extract_payload.h"
#include "platform/process_start.h"
#include "platform/thread.h"
#include "window/window.h"
#include "update/database.h"
#include "update/update_worker.h"

namespace {

struct WorkerStart {
  void (*routine)();
  const WindowBackend* window;
  std::atomic<bool> finished{false};     // or left behind
  std::atomic<bool> left_behind{false};
};

// Global: the started worker's record, for LeaveWorkerBehind; null when no
// worker thread runs.
std::atomic<WorkerStart*> g_worker_start{nullptr};

void RunWorker(void* start_data) {
  auto* start = static_cast<WorkerStart*>(start_data);
  start->routine();
  start->finished = true;
  start->window->wake();
}

// The worker still runs inside a call that does not return: the window goes,
// and the process ends at once, without the exit handlers that could wait
// on what that call holds.
[[noreturn]] void EndWithoutWorker(const WindowBackend* window) {
  SetLogWindow(nullptr);
  window->destroy_window();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

void LeaveWorkerBehind() {
  WorkerStart* start = g_worker_start;
  if (!start) return;
  start->left_behind = true;
  start->finished = true;
  start->window->wake();
}

int RunProgram(const WindowBackend* window, void (*worker)()) {
  ClearRunState();
  g_run_state.UiFont = window->create_font("Verdana", 8);
  g_run_state.BannerBitmap = DecodeBanner();
  ExtractPayload();
  OpenMainWindow(window);

  // The process's default stack size. A worker that cannot be started runs
  // here instead: the backends carry out calls from the main thread
  // directly, and the loop below then waits for Close.
  WorkerStart start{worker, window};
  g_worker_start = &start;
  Thread thread;
  if (StartThread(RunWorker, &start, &thread))
    g_run_state.WorkerThread = thread;
  else
    worker();

  window->run_event_loop();

  // A close request may end the loop while the worker still runs; its later
  // window calls are carried out here until it ends, so neither thread waits
  // for the other for ever.
  if (g_run_state.WorkerThread) {
    window->serve_until(start.finished);
    if (start.left_behind) EndWithoutWorker(window);
    JoinThread(&*g_run_state.WorkerThread);
    g_run_state.WorkerThread.reset();
  }
  g_worker_start = nullptr;

  SetLogWindow(nullptr);
  window->destroy_window();
  window->delete_font(g_run_state.UiFont);
  g_run_state.UiFont = nullptr;
  CloseAllConnections();
  g_run_state.BannerBitmap = RgbBitmap();
  return 0;
}

int ProgramMain() {
  PrepareProcessStart();
  const WindowBackend* window = ChooseWindowBackend();
  // Before the password and the connection exist, after the viewer's fork.
  ClosePrivateMemory();
  return RunProgram(window, UpdateWorker);
}
