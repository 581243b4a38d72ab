// A window backend for tests: it keeps what the program does to its controls
// in memory, so tests can read the log lines and the button's state back.
#pragma once

#include <string>
#include <vector>

#include "window/window.h"

extern const WindowBackend kRecordingWindowBackend;

/// Forgets every control and recorded call.
void ResetRecording();
/// The lines of list `id`, top first; empty when there is no such list.
std::vector<std::string> RecordedListLines(int id);
/// Whether control `id` exists and is visible.
bool RecordedControlVisible(int id);
/// Every call made through the backend, in order, as short texts such as
/// "insert 1 0 Update at 0 %", "replace 1 1 ...", "show 3", "hide 3".
std::vector<std::string> RecordedCalls();
/// Makes run_event_loop return, as a close request for the window would.
void RecordedRequestClose();
