// The program's side of the window viewer (see window.h): starting the
// viewer process, and test access to the window it shows.
#pragma once

#include <cstdint>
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
/// An answer later than this is slow; a viewer that is slow this many times
/// in a row, or whose slow answers add up to kViewerSlowTotalSeconds, counts
/// as gone too, so that a slow viewer holds a run up by a bounded time.
inline constexpr int kViewerSlowReplySeconds = 2;
inline constexpr int kViewerSlowRepliesInARow = 3;
inline constexpr int kViewerSlowTotalSeconds = 20;
/// The longest text the program reads from the viewer: its answers are
/// short (the test access's list lines are the longest).
inline constexpr uint32_t kViewerMaxAnswerText = 1u << 20;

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
