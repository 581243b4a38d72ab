// Picks the backend that serves the main window: GTK when a display can be
// opened, else the console.
#include <gtk/gtk.h>

#include "platform/window.h"

const WindowBackend* ChooseWindowBackend() {
  if (gtk_init_check(nullptr, nullptr)) return &kGtkWindowBackend;
  return &kConsoleWindowBackend;
}
