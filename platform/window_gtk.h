// What the parts of the GTK window module share beyond the backend table:
// whether the window went by itself, and the viewer's loop.
#pragma once

/// Whether another client destroyed the window since create_window.
bool GtkWindowWentByItself();

/// Serves the GTK backend's window to the program at the other end of
/// `socket`; see WindowModule::serve_viewer.
int ServeGtkViewer(int socket);
