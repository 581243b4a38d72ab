// Start-up, event loop and shutdown, in the fixed order the program follows.
#include "app/program_main.h"

#include <atomic>

#include "app/banner.h"
#include "app/log.h"
#include "app/main_window.h"
#include "app/run_state.h"
#include "payload/extract_payload.h"
#include "platform/process_start.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "update/database.h"
#include "update/update_worker.h"

namespace {

struct WorkerStart {
  void (*routine)();
  const WindowBackend* window;
  std::atomic<bool> finished{false};
};

void RunWorker(void* start_data) {
  auto* start = static_cast<WorkerStart*>(start_data);
  start->routine();
  start->finished = true;
  start->window->wake();
}

}  // namespace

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
    JoinThread(&*g_run_state.WorkerThread);
    g_run_state.WorkerThread.reset();
  }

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
