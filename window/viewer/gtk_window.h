// What the parts of the GTK window module share beyond the backend table:
// whether the window went by itself, when it is shown, and the viewer's loop.
#pragma once

/// Whether another client destroyed the window since create_window.
bool GtkWindowWentByItself();

/// From now on create_window makes the window without showing it, and
/// ShowGtkWindow shows it: a window shown whole, its controls made, is drawn
/// once rather than once per control.
void ShowGtkWindowWhenAsked();
void ShowGtkWindow();

/// Serves the GTK backend's window to the program at the other end of
/// `socket`; see WindowModule::serve_viewer.
int ServeGtkViewer(int socket);
