// Picks the backend that serves the main window: GTK when a display can be
// opened, else the console.
#include <gtk/gtk.h>

#include <cstdlib>

#include "platform/window.h"

namespace {

// What GDK reads from its environment when it starts, set for this process
// only. The window draws nothing with OpenGL, yet GDK's X11 backend probes GL
// at display open to choose its visuals, loading a GL driver that doubles the
// time to the first window and triples the memory; without the probe it
// takes the display's default visuals and the window looks the same. A
// GDK_GL the user set (even empty) is left alone: it is a deliberate choice,
// and the way to bring the probe back when checking a display's rendering.
// Runs before any thread starts, so setenv races with no reader.
void PrepareGdkEnvironment() { setenv("GDK_GL", "disable", /*overwrite=*/0); }

}  // namespace

const WindowBackend* ChooseWindowBackend() {
  PrepareGdkEnvironment();
  if (gtk_init_check(nullptr, nullptr)) return &kGtkWindowBackend;
  return &kConsoleWindowBackend;
}
