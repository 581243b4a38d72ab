// The one program-wide record: what start-up reads from the payload and hands
// to the worker, and the main thread's window resources and worker thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/thread.h"
#include "window/window.h"

/// The commit mode a run takes when its settings name none.
inline const char kBatchTransaction[] = "Batch";

struct RunState {
  // Written by the main thread before the worker starts, then the worker's.
  std::string DbName;
  std::string DbUser;
  std::string DbPassword;
  std::string ScriptText;
  uint8_t ScriptStatus = 0;   ///< 1 when a script was loaded
  uint8_t ConnectResult = 0;  ///< 1 when the latest connection attempt succeeded
  /// Why nothing may run, set while unpacking when a file could not be put
  /// where it belongs without another user's say (a log line); "" normally.
  std::string StopReason;
  /// "Transaction" of the settings as written: "Batch" (each batch committed
  /// as it runs; the start value, and the value when the key is missing),
  /// "Script" (the whole script one transaction), or a value the run refuses.
  std::string Transaction = kBatchTransaction;

  // The main thread's alone.
  WindowFont* UiFont = nullptr;
  RgbBitmap BannerBitmap;
  std::optional<Thread> WorkerThread;  ///< empty when it could not start
};

/// Global: the program-wide run state.
extern RunState g_run_state;

/// Resets every field to its start value (the worker must not be running).
void ClearRunState();
