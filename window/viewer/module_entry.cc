// The entry point of the GTK window module: the one symbol the module exports,
// handing the tool the GTK backend, the display check and the viewer's loop.
#include <gtk/gtk.h>

#include <cstdlib>

#include "window/viewer/gtk_window.h"
#include "window/module.h"

namespace {

// What GTK reads from its environment when it starts, set for this process
// only. Runs before any thread starts, so setenv races with no reader.
//
// GDK_GL: the window draws nothing with OpenGL, yet GDK's X11 backend probes
// GL at display open to choose its visuals, loading a GL driver that costs
// about as much time again as the rest of start-up and some 55 MB; without
// the probe it takes the display's default visuals and the window looks the
// same. A GDK_GL the user set (even empty) is left alone: it is a deliberate
// choice, and the way to bring the probe back when checking a display's
// rendering.
//
// DBUS_SESSION_BUS_ADDRESS: with no session bus named, GTK's accessibility
// bridge has D-Bus start one for this display, a fork and exec of
// dbus-launch at every start and, where that is installed, a bus daemon that
// outlives the window. "disabled:" is D-Bus's name for no bus. The bridge
// looks for an assistive technology's bus on the display first, so it still
// reaches a screen reader; it only no longer starts a bus of its own.
void PrepareGtkEnvironment() {
  setenv("GDK_GL", "disable", /*overwrite=*/0);
  const char* session_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session_bus || !*session_bus)
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", /*overwrite=*/1);
}

bool OpenDisplay() {
  PrepareGtkEnvironment();
  // X11 first, where there is one (a Wayland desktop's X server included),
  // as the window has always been shown. A GDK_BACKEND the user set still
  // decides.
  // GDK keeps a copy and drops the last one without freeing it: once only.
  static bool backends_set = false;
  if (!backends_set) gdk_set_allowed_backends("x11,*");
  backends_set = true;
  // One application to the desktop whatever the file is called: the
  // window's class (WM_CLASS) and its Wayland app id. GTK's start makes a
  // class of its own from the name, so the class is set after it.
  g_set_prgname("dbupdate");
  if (!gtk_init_check(nullptr, nullptr)) return false;
  gdk_set_program_class("dbupdate");
  // The window's first text waits for fontconfig to read its configuration
  // and caches, some 10 ms. Making GTK's font map now starts that on Pango's
  // own thread, while the window and its theme are being made.
  pango_cairo_font_map_get_default();
  return true;
}

const WindowModule kModule = {&kGtkWindowBackend, OpenDisplay,
                              ServeGtkViewer};

}  // namespace

extern "C" __attribute__((visibility("default"))) const WindowModule*
DbupdateWindowModule() {
  return &kModule;
}
