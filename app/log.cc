// The log operations, carried out through the window backend that holds the
// main window.
#include "app/log.h"

#include <cstdio>

#include "platform/clock.h"
#include "window/window.h"

namespace {
// Global: the backend of the open main window, null while there is none.
const WindowBackend* g_log_window = nullptr;
}  // namespace

void SetLogWindow(const WindowBackend* backend) { g_log_window = backend; }

void AddLogLine(const std::string& text) {
  if (g_log_window) g_log_window->list_insert(kLogListId, 0, text);
}

void ReplaceLogLine(int index, const std::string& text) {
  if (g_log_window) g_log_window->list_replace(kLogListId, index, text);
}

void ShowCloseButton() {
  if (g_log_window) g_log_window->show_control(kCloseButtonId);
}

std::string TimeOfDayText() {
  TimeOfDay now = LocalTimeOfDay();
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute,
                now.second);
  return text;
}
