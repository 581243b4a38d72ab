// Test access to the window a viewer process shows: what it shows and what a
// user does to it, through the read-back socket of the tests' window module.
// Callable from any thread while a viewer runs; each call returns once the
// viewer has carried it out.
#pragma once

#include <string>
#include <vector>

struct ViewerControlState {
  bool exists = false;
  bool shown = false;
  bool focused = false;
  int x = 0, y = 0, width = 0, height = 0;
  int selected_row = -1;
  std::vector<std::string> lines;  ///< lists only, top first
};
struct ViewerWindowState {
  bool exists = false;
  std::string title;
  int client_width = 0, client_height = 0;
};

/// Empty states when no viewer runs.
ViewerControlState InspectViewerControl(int id);
ViewerWindowState InspectViewerWindow();
/// Sends the window a close request, as the window manager's close would.
void ViewerRequestClose();
/// Activates button `id`, as a click on it would.
void ViewerClickButton(int id);

/// The process id of this process's viewer, a child running this program's
/// own file; -1 when none runs.
int ViewerProcessId();
