// Driving a real window from outside, as a user and a window manager would:
// finding it by title, reading its size and properties, clicking into it,
// asking it to close, taking its picture and reading the clipboard. Each call
// opens its own connection to the display.
#pragma once

#include <string>
#include <vector>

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
/// The names of the atoms in the window's property `name` (an ATOM list such
/// as _NET_WM_STATE); empty when it has none.
std::vector<std::string> WindowAtoms(const std::string& display,
                                     unsigned long window,
                                     const std::string& name);
/// The window's WM_CLASS as "instance/class".
std::string WindowClass(const std::string& display, unsigned long window);
/// The number of 32-bit values in the window's _NET_WM_ICON.
long WindowIconSize(const std::string& display, unsigned long window);
/// The clipboard's text as UTF-8, asked of its owner as a pasting program
/// asks; false when there is none within a few seconds.
bool ReadClipboard(const std::string& display, std::string* text);
/// Whether a tooltip window is shown on the display: a mapped top-level
/// window of type _NET_WM_WINDOW_TYPE_TOOLTIP.
bool TooltipShown(const std::string& display);
/// The colour of the window's pixel at client x, y as 0xRRGGBB; -1 when it
/// cannot be read.
long WindowPixel(const std::string& display, unsigned long window, int x, int y);
