// The update run on the worker thread: connect, cut the script into batches,
// execute them and report through the log.
#pragma once

/// The worker thread's routine; its last act is ShowCloseButton.
void UpdateWorker();
