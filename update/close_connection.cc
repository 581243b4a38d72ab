// The deadline is watched by a thread that polls a flag between short pauses:
// a close takes milliseconds, so the watch costs at most one pause at the end
// of a run, and it needs no waiting primitive beyond the platform's pause.
#include "update/close_connection.h"

#include <atomic>
#include <chrono>

#include "platform/thread.h"
#include "update/database.h"

namespace {

constexpr int kWatchPauseMilliseconds = 5;

enum CloseState { kClosing, kClosed, kGivenUp };

struct CloseWatch {
  std::atomic<int> state{kClosing};
  void (*past_deadline)(void*);
  void* argument;
};

void WatchClose(void* watch_data) {
  auto* watch = static_cast<CloseWatch*>(watch_data);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(kCloseDeadlineMilliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (watch->state != kClosing) return;
    PauseMilliseconds(kWatchPauseMilliseconds);
  }
  int closing = kClosing;
  if (watch->state.compare_exchange_strong(closing, kGivenUp))
    watch->past_deadline(watch->argument);
}

}  // namespace

bool CloseConnectionWithDeadline(void (*past_deadline)(void*), void* argument) {
  CloseWatch watch{{kClosing}, past_deadline, argument};
  Thread watcher;
  // Without a watcher the close is made all the same, without a deadline.
  const bool watched = StartThread(WatchClose, &watch, &watcher);
  CloseAllConnections();
  const bool in_time = watch.state.exchange(kClosed) == kClosing;
  if (watched) JoinThread(&watcher);
  return in_time;
}
