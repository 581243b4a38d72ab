// The main window: its caption, geometry and three controls, built on the
// main thread during start-up.
#pragma once

struct WindowBackend;

/// Opens the main window on `window` with the log list, the banner and the
/// hidden Close button, using UiFont and BannerBitmap of g_run_state, and
/// makes it the window of the log operations. When the window cannot be
/// created nothing else is made and the log operations do nothing.
void OpenMainWindow(const WindowBackend* window);
