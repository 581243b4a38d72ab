// The program's second thread, the wait for it, and the pause between
// batches. One backend per system, chosen by the build.
#pragma once

#include <cstdint>

/// A started thread; whoever started it waits for it with JoinThread.
struct Thread {
  uintptr_t native = 0;
};

/// Starts `routine(argument)` on a new thread with the process's default
/// stack size. False when the thread cannot be started.
bool StartThread(void (*routine)(void* argument), void* argument,
                 Thread* thread);
/// Waits without a time limit for the thread to end, then releases it.
void JoinThread(Thread* thread);

/// Sleeps for `milliseconds`. On systems with a coarse default timer the
/// first pause of the process raises its resolution to 1 ms, for good.
void PauseMilliseconds(int milliseconds);
