// The program's spine: start-up, event loop and shutdown on the main thread.
#pragma once

struct WindowBackend;

/// Prepares the process (standard streams, signals), then runs the whole
/// program and returns the process exit code, which is 0.
int ProgramMain();

/// ProgramMain with the window backend and the worker routine given: clears
/// g_run_state, makes the font and banner, extracts the payload, opens the
/// main window, runs `worker` on a second thread (on this one when no thread
/// can be started), serves the window until it is closed, waits for the
/// worker while still carrying out its window calls, then releases
/// everything. Should the window go mid-run, the worker's later calls go to
/// the console backend. Returns 0; a worker left behind (below) makes it end
/// the process instead, with exit code 0, once the window is closed.
int RunProgram(const WindowBackend* window, void (*worker)());

/// For the worker thread, or a thread acting for it: the worker will not end
/// (it is held in a call that does not return) and needs the window no more,
/// so the program ends, once the window is closed, without waiting for it.
/// Call before Close is shown.
void LeaveWorkerBehind();
