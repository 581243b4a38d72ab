// Driving a real window from outside, as a user and a window manager would:
// finding it by title, reading its size, clicking into it, asking it to close
// and taking its picture. Each call opens its own connection to the display.
#pragma once

#include <string>

/// The mapped top-level window titled exactly `title`, waiting up to
/// `timeout_ms` for it to appear; 0 when none did.
unsigned long WaitForWindow(const std::string& display, const std::string& title,
                            int timeout_ms);
/// The size of the window's client area.
bool WindowClientSize(const std::string& display, unsigned long window,
                      int* width, int* height);
/// Moves the pointer to client coordinates x, y of the window and clicks the
/// first button there.
bool ClickInWindow(const std::string& display, unsigned long window, int x,
                   int y);
/// Sends the close request a window manager sends for its close box.
bool SendCloseRequest(const std::string& display, unsigned long window);
/// Saves the client area's picture as PNG at `path`.
bool SaveWindowPicture(const std::string& display, unsigned long window,
                       const std::string& path);
