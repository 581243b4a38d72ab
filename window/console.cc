// The console backend, for when no display can be opened: each line the log
// receives is written to standard output at once, and the event loop ends
// when the worker shows a button, as if it had been pressed at once.
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "platform/display_text.h"
#include "window/window.h"

namespace {

struct ConsoleWindow {
  std::mutex mutex;
  std::condition_variable button_shown_signal;
  bool button_shown = false;
  std::map<int, int> list_line_counts;  // by list id
  std::set<int> buttons;
};

// Global: the console stand-in for the window of the process.
ConsoleWindow g_console;

// Lines are kept one per row, like the window shows them.
void WriteLine(const std::string& text) {
  std::string shown = DisplayLineText(text) + "\n";
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
}

WindowFont* CreateFont(const char* face, int points) {
  return new WindowFont{face, points, nullptr};
}
void DeleteFont(WindowFont* font) { delete font; }

bool CreateWindow(const char*, int, int, int, int) {
  std::lock_guard lock(g_console.mutex);
  g_console.button_shown = false;
  g_console.list_line_counts.clear();
  g_console.buttons.clear();
  return true;
}

void CreateList(int id, int, int, int, int, WindowFont*) {
  std::lock_guard lock(g_console.mutex);
  g_console.list_line_counts[id] = 0;
}
void CreatePicture(int, int, int, int, int, const RgbBitmap&) {}
void CreateButton(int id, const char*, int, int, int, int, WindowFont*) {
  std::lock_guard lock(g_console.mutex);
  g_console.buttons.insert(id);
}
void HideControl(int) {}

void RunEventLoop() {
  std::unique_lock lock(g_console.mutex);
  g_console.button_shown_signal.wait(lock,
                                     [] { return g_console.button_shown; });
}

// Calls are carried out on the worker's own thread; nothing to serve.
void ServeUntil(const std::atomic<bool>&) {}
void DestroyWindow() {}
void Wake() {}

void AdoptList(int id, int line_count) {
  std::lock_guard lock(g_console.mutex);
  g_console.list_line_counts[id] = line_count;
}

// The line count mirrors the window's list, so that a change the window
// would not make is not written either.
void ListInsert(int id, int index, const std::string& text) {
  std::lock_guard lock(g_console.mutex);
  auto count = g_console.list_line_counts.find(id);
  if (count == g_console.list_line_counts.end() || index < 0 ||
      index > count->second)
    return;
  ++count->second;
  WriteLine(text);
}

void ListReplace(int id, int index, const std::string& text) {
  std::lock_guard lock(g_console.mutex);
  auto count = g_console.list_line_counts.find(id);
  if (count == g_console.list_line_counts.end() || index < 0 ||
      index >= count->second)
    return;
  WriteLine(text);
}

void ShowControl(int id) {
  std::lock_guard lock(g_console.mutex);
  if (!g_console.buttons.count(id)) return;
  g_console.button_shown = true;
  g_console.button_shown_signal.notify_all();
}

}  // namespace

const WindowBackend kConsoleWindowBackend = {
    "console",     CreateFont,   DeleteFont,  CreateWindow, CreateList,
    CreatePicture, CreateButton, HideControl, RunEventLoop, ServeUntil,
    DestroyWindow, AdoptList,    ListInsert,  ListReplace,  ShowControl,
    Wake,
};
