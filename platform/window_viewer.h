// The program's side of the window viewer (see window.h): starting the
// viewer process, and test access to the window it shows.
#pragma once

#include <string>
#include <vector>

/// Starts the viewer: a child process, forked from this one, that loads the
/// GTK window module and serves the window over a socket pair. Call on the
/// main thread before any other thread exists. false when it cannot be
/// started; the viewer's own failure to open a display shows later, as the
/// console taking over at create_window.
bool StartWindowViewer();

/// How long the viewer may take to answer before it counts as gone.
inline constexpr int kViewerReplySeconds = 30;

// Test access: what the viewer's window shows and what a user does to it,
// through test-only messages. Callable from any thread while a viewer runs;
// each returns once the viewer has carried it out. Not used by the program.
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
ViewerControlState InspectViewerControl(int id);
ViewerWindowState InspectViewerWindow();
/// Sends the window a close request, as the window manager's close would.
void ViewerRequestClose();
/// Activates button `id`, as a click on it would.
void ViewerClickButton(int id);
/// The viewer's process id; -1 when none runs.
int ViewerProcessId();
