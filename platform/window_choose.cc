// Picks the backend that serves the main window: GTK, from the module the
// tool carries, when it loads and a display can be opened; else the console,
// which also takes over should the GTK window go.
#include "platform/window_module.h"

const WindowBackend* ChooseWindowBackend() {
  const WindowModule* gtk = LoadGtkWindowModule();
  if (gtk && gtk->open_display()) return gtk->backend;
  return &kConsoleWindowBackend;
}

const WindowBackend* FallbackWindowBackend() { return &kConsoleWindowBackend; }
