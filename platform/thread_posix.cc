// Threads and the pause over POSIX threads and nanosleep; the timer needs no
// raising here.
#include "platform/thread.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

namespace {

// Allocated by StartThread and owned by the new thread once it has started.
struct ThreadStart {
  void (*routine)(void*);
  void* argument;
};

void* RunThread(void* start_data) {
  // Copied out and freed before the routine runs, so the block is released even if the routine
  // never returns.
  ThreadStart start = *static_cast<ThreadStart*>(start_data);
  delete static_cast<ThreadStart*>(start_data);
  start.routine(start.argument);
  return nullptr;
}

}  // namespace

bool StartThread(void (*routine)(void*), void* argument, Thread* thread) {
  auto* start = new ThreadStart{routine, argument};
  pthread_t id;
  if (pthread_create(&id, nullptr, RunThread, start) != 0) {
    // No thread was created, so nothing else will free the block.
    delete start;
    return false;
  }
  // The round trip through Thread::native and back in JoinThread needs pthread_t to fit in it.
  static_assert(sizeof(pthread_t) <= sizeof(thread->native));
  thread->native = uintptr_t(id);
  return true;
}

void JoinThread(Thread* thread) {
  pthread_join(pthread_t(thread->native), nullptr);
  thread->native = 0;
}

void PauseMilliseconds(int milliseconds) {
  // For example, 1500 becomes 1 second and 500000000 nanoseconds.
  timespec left{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
  // On a signal nanosleep writes the time still left into `left`, so the loop sleeps only that;
  // any other error ends the pause.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
