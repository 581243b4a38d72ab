// The program's spine: start-up, event loop and shutdown on the main thread.
#pragma once

/// Runs the whole program and returns the process exit code, which is 0.
int ProgramMain();
