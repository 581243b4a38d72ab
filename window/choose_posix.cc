// Picks the backend that serves the main window: the viewer's when something
// names a display, else the console's; GTK is never loaded into the program.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "window/window.h"
#include "window/viewer_client.h"

namespace {

bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// Where GTK would find a display: DISPLAY, WAYLAND_DISPLAY, or without it the
// default Wayland socket in XDG_RUNTIME_DIR.
bool DisplayNamed() {
  if (Named("DISPLAY") || Named("WAYLAND_DISPLAY")) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat socket_file;
  return stat((std::string(runtime) + "/wayland-0").c_str(), &socket_file) ==
             0 &&
         S_ISSOCK(socket_file.st_mode);
}

}  // namespace

const WindowBackend* ChooseWindowBackend() {
  if (DisplayNamed() && StartWindowViewer()) return &kViewerWindowBackend;
  return &kConsoleWindowBackend;
}
