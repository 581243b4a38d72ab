// Test access to the GTK backend's window: what a user would see and do,
// read back and done on the main thread. Callable from any thread; each call
// returns when it has been carried out. Not used by the program itself.
#pragma once

#include <string>
#include <vector>

#include "window/window.h"

struct GtkControlState {
  bool exists = false;
  bool visible = false;   ///< to be shown, whether on the screen yet or not
  bool shown = false;     ///< visible and mapped on the screen
  bool focused = false;   ///< the window's focus widget
  int x = 0, y = 0, width = 0, height = 0;  ///< in client coordinates
  // Lists only.
  std::vector<std::string> lines;  ///< rows top first, as shown (UTF-8)
  int selected_row = -1;           ///< -1 when no row is selected
  double scroll_offset = 0;        ///< pixels scrolled down from the top
  bool vertical_scrollbar = false;
  bool horizontal_scrollbar = false;
};

struct GtkWindowState {
  bool exists = false;
  std::string title;
  int client_width = 0, client_height = 0;
};

/// The GTK backend of the module the tool loads; aborts the test program when
/// the module cannot be loaded.
const WindowBackend& LoadedGtkBackend();
/// Opens the display for it in this process, as a viewer does; false when
/// none can be opened.
bool OpenLoadedGtkDisplay();

/// Reads control `id` as it stands once pending layout has been done.
GtkControlState InspectGtkControl(int id);
GtkWindowState InspectGtkWindow();
/// Sends the window a close request, as the window manager's close would.
void GtkRequestClose();
/// Activates button `id`, as a click on it would.
void GtkClickButton(int id);
/// Presses Tab (or Shift+Tab) in the window.
void GtkPressTab(bool shift);
