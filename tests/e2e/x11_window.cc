// Xlib and the XTest extension for the window driving; ImageMagick's import
// for pictures.
#include "tests/e2e/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <functional>

#include "tests/support/subprocess.h"

namespace {

// Runs `use` on a fresh connection to `display`; false when none opens.
bool WithDisplay(const std::string& display,
                 const std::function<bool(Display*)>& use) {
  // Each caller gets a connection of its own, closed again after `use`; when the display cannot be
  // opened, `use` never runs and the result is false.
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  bool result = use(connection);
  XCloseDisplay(connection);
  return result;
}

std::string WindowTitle(Display* connection, Window window) {
  // Only _NET_WM_NAME of type UTF8_STRING is read, so a window that sets just WM_NAME gives an
  // empty title and never matches; the length 1024 is in 32-bit units, so up to 4096 bytes are
  // read.
  Atom net_wm_name = XInternAtom(connection, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(connection, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* value = nullptr;
  std::string title;
  if (XGetWindowProperty(connection, window, net_wm_name, 0, 1024, False, utf8,
                         &type, &format, &count, &after, &value) == Success &&
      value) {
    title.assign(reinterpret_cast<char*>(value), count);
    XFree(value);
  }
  return title;
}

// Depth-first over the window tree: with a window manager the client window
// sits inside the frame that the manager made for it.
Window FindTitled(Display* connection, Window parent, const std::string& title) {
  Window root, parent_of, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(connection, parent, &root, &parent_of, &children, &count))
    return 0;
  Window found = 0;
  // The first match ends the loop; a child whose title matches but is not viewable is searched
  // below instead, as is every child with another title.
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (WindowTitle(connection, children[i]) == title &&
        XGetWindowAttributes(connection, children[i], &attributes) &&
        attributes.map_state == IsViewable)
      found = children[i];
    else
      found = FindTitled(connection, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

unsigned long WaitForWindow(const std::string& display, const std::string& title,
                            int timeout_ms) {
  Window found = 0;
  // Polls every 50 ms; `waited` counts only the sleeps, so the time spent querying comes on top,
  // and a timeout of 0 still makes one try. With 60000 that is up to 1201 tries.
  for (int waited = 0; waited <= timeout_ms && !found; waited += 50) {
    // A display that cannot be opened just counts as not found this round.
    WithDisplay(display, [&](Display* connection) {
      found = FindTitled(connection, DefaultRootWindow(connection), title);
      return true;
    });
    if (!found) usleep(50000);
  }
  return found;
}

bool WindowClientSize(const std::string& display, unsigned long window,
                      int* width, int* height) {
  return WithDisplay(display, [&](Display* connection) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(connection, window, &attributes)) return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
  });
}

bool ClickInWindow(const std::string& display, unsigned long window, int x,
                   int y) {
  return WithDisplay(display, [&](Display* connection) {
    int root_x, root_y;
    Window child;
    // XTest moves the pointer in root coordinates, so the client point is translated first; screen
    // -1 below means the pointer's current screen.
    if (!XTranslateCoordinates(connection, window, DefaultRootWindow(connection),
                               x, y, &root_x, &root_y, &child))
      return false;
    XTestFakeMotionEvent(connection, -1, root_x, root_y, CurrentTime);
    // Flushing the move and pausing before the press lets the window see the pointer arrive before
    // the button goes down.
    XSync(connection, False);
    usleep(50000);
    XTestFakeButtonEvent(connection, 1, True, CurrentTime);
    XTestFakeButtonEvent(connection, 1, False, CurrentTime);
    XSync(connection, False);
    return true;
  });
}

bool SendCloseRequest(const std::string& display, unsigned long window) {
  return WithDisplay(display, [&](Display* connection) {
    // A WM_PROTOCOLS message naming WM_DELETE_WINDOW, as a window manager sends; with no event
    // mask it goes to the client that created the window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        long(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // True means only that the event was sent, not that the window acted on it.
    bool sent = XSendEvent(connection, window, False, NoEventMask, &event);
    XSync(connection, False);
    return sent;
  });
}

bool SaveWindowPicture(const std::string& display, unsigned long window,
                       const std::string& path) {
  ProcessOptions import;
  import.argv = {"/usr/bin/import", "-display", display, "-window",
                 std::to_string(window), path};
  return RunProcess(import).exit_code == 0;
}
