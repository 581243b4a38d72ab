// Threads and the pause over the Windows API: CreateThread with a small
// initial stack commitment (the reservation stays the process default) and
// Sleep with the system timer raised to 1 ms before the first pause.
#include <windows.h>

#include <mmsystem.h>

#include <atomic>

#include "platform/thread.h"

namespace {

struct ThreadStart {
  void (*routine)(void*);
  void* argument;
};

DWORD WINAPI RunThread(void* start_data) {
  ThreadStart start = *static_cast<ThreadStart*>(start_data);
  delete static_cast<ThreadStart*>(start_data);
  start.routine(start.argument);
  return 0;
}

// Global: whether this process has raised the timer resolution.
std::atomic<bool> g_timer_raised{false};

}  // namespace

bool StartThread(void (*routine)(void*), void* argument, Thread* thread) {
  auto* start = new ThreadStart{routine, argument};
  HANDLE handle = CreateThread(nullptr, 4096, RunThread, start, 0, nullptr);
  if (!handle) {
    delete start;
    return false;
  }
  thread->native = reinterpret_cast<uintptr_t>(handle);
  return true;
}

void JoinThread(Thread* thread) {
  HANDLE handle = reinterpret_cast<HANDLE>(thread->native);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  thread->native = 0;
}

void PauseMilliseconds(int milliseconds) {
  // Never lowered again: the raise holds until the process ends.
  if (!g_timer_raised.exchange(true)) timeBeginPeriod(1);
  Sleep(DWORD(milliseconds));
}
