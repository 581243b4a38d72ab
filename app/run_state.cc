// The program-wide run state and its reset.
#include "app/run_state.h"

RunState g_run_state;

void ClearRunState() {
  g_run_state.DbName.clear();
  g_run_state.DbUser.clear();
  g_run_state.DbPassword.clear();
  g_run_state.ScriptText.clear();
  g_run_state.ScriptStatus = 0;
  g_run_state.ConnectResult = 0;
  g_run_state.StopReason.clear();
  // Back to "Batch", the start value and the one a run takes when its settings name no
  // Transaction.
  g_run_state.Transaction = kBatchTransaction;
  g_run_state.UiFont = nullptr;
  g_run_state.BannerBitmap = RgbBitmap();
  // Destroys any Thread held, so the worker must already have ended before this runs.
  g_run_state.WorkerThread.reset();
}
