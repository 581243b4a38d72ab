// Start-up, event loop and shutdown, in the fixed order the program follows.
#include "app/program_main.h"

#include <atomic>

#include "app/banner.h"
#include "app/log.h"
#include "app/main_window.h"
#include "app/run_state.h"
#include "payload/extract_payload.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "update/database.h"
#include "update/update_worker.h"

namespace {

struct WorkerStart {
  void (*routine)();
  std::atomic<bool> finished{false};
};

void RunWorker(void* start_data) {
  auto* start = static_cast<WorkerStart*>(start_data);
  start->routine();
  start->finished = true;
}

}  // namespace

int RunProgram(const WindowBackend* window, void (*worker)()) {
  ClearRunState();
  g_run_state.UiFont = window->create_font("Verdana", 8);
  g_run_state.BannerBitmap = DecodeBanner();
  ExtractPayload();
  OpenMainWindow(window);

  WorkerStart start{worker};
  Thread thread;
  if (StartThread(RunWorker, &start, &thread))
    g_run_state.WorkerThread = thread;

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

int ProgramMain() { return RunProgram(ChooseWindowBackend(), UpdateWorker); }
