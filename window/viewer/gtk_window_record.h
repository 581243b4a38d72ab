// The GTK window's record: its widgets, its controls by id, and the hand-off
// of calls from other threads to the main thread. The backend owns it; it is
// declared here for code that reads the window inside the module.
#pragma once

#include <gtk/gtk.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct GtkControl {
  GtkWidget* placed = nullptr;     // the widget inside the GtkFixed
  GtkWidget* focusable = nullptr;  // what takes the keyboard focus, or null
  GtkListStore* rows = nullptr;    // lists only
  bool is_button = false;
};

// Whether the worker's calls reach a window.
enum class WindowState {
  kNone,  // no window: calls do nothing
  kOpen,  // calls are carried out on the main thread
};

struct MainThreadCall;

struct GtkMainWindow {
  std::thread::id main_thread;
  // Guards `state`, `waiting` and the outcome of every call; `changed` is
  // signalled when a call has an outcome and when the worker wakes us.
  std::mutex mutex;
  std::condition_variable changed;
  WindowState state = WindowState::kNone;
  std::vector<MainThreadCall*> waiting;  // queued, not yet begun

  // The main thread's alone.
  GtkWidget* window = nullptr;  // null once destroyed or its display is gone
  GtkWidget* fixed = nullptr;
  std::string caption;
  int client_width = 0, client_height = 0;
  std::map<int, GtkControl> controls;
  std::vector<int> tab_order;  // control ids in creation order
  bool loop_ended = false;
  bool went_by_itself = false;  // destroyed by another client
  bool show_when_asked = false;  // create_window leaves it to ShowGtkWindow
};

extern GtkMainWindow g_gtk;

/// Runs `work` on the main thread and returns when it is done, or at once
/// when there is no window to do it in. At idle priority by default, so that
/// layout and painting of one change come before the next.
void CallOnMainThread(std::function<void()> work,
                      int priority = G_PRIORITY_DEFAULT_IDLE);

/// The control `id`; null when the window has none. Main thread only.
GtkControl* FindControl(int id);
