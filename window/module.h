// The boundary between the tool and the GTK window module it carries inside
// itself as bytes: the module's one exported entry point and what it hands
// over, and the loader that opens it at start.
#pragma once

#include <cstddef>

#include "window/window.h"

/// What the module's entry point returns; static data of the module.
struct WindowModule {
  const WindowBackend* backend;
  /// Opens the display; false when none can be opened. Main thread, once.
  bool (*open_display)();
  /// The viewer's loop (see window.h), once the display is open: serves the
  /// window to the program at the other end of `socket` until the program
  /// ends it. Returns the viewer's exit code; it ends the viewer by itself
  /// when the program goes or the window is destroyed by another client.
  int (*serve_viewer)(int socket);
};

/// The name of the module's one exported symbol, a `const WindowModule*
/// (*)()`; everything else in the module is hidden.
inline constexpr char kWindowModuleEntry[] = "DbupdateWindowModule";

/// The module's shared object, built into the tool.
extern const unsigned char kGtkWindowModule[];
extern const size_t kGtkWindowModuleSize;

/// Opens the carried module on the first call and returns it; null when it
/// cannot be loaded (GTK 3 missing, a symbol missing, a damaged library).
/// Writes no file: the module is opened from an anonymous memory file.
const WindowModule* LoadGtkWindowModule();
