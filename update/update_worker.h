// The update run on the worker thread: connect, cut the script into batches,
// execute them and report through the log.
#pragma once

/// The worker thread's routine: the run, then the close of its connection on
/// this thread, then ShowCloseButton. A close that outlasts its deadline is
/// left behind: Close is shown without it (LeaveWorkerBehind).
void UpdateWorker();
