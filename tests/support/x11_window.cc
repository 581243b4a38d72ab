// Xlib and the XTest extension for the window driving; ImageMagick's import
// for pictures.
#include "tests/support/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "tests/support/subprocess.h"

namespace {

// Runs `use` on a fresh connection to `display`; false when none opens.
bool WithDisplay(const std::string& display,
                 const std::function<bool(Display*)>& use) {
  // Each helper opens a connection of its own and closes it before returning, so no state is
  // shared between calls; `use` decides the result, and a display that cannot be opened gives
  // false without calling it.
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  bool result = use(connection);
  XCloseDisplay(connection);
  return result;
}

std::string WindowTitle(Display* connection, Window window) {
  // Only the EWMH UTF-8 title is read; a window titled only through WM_NAME, or whose _NET_WM_NAME
  // has another type, yields "".
  Atom net_wm_name = XInternAtom(connection, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(connection, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* value = nullptr;
  std::string title;
  // The length argument counts 32-bit units, so up to 4096 bytes are read; for this 8-bit type
  // `count` is the byte count.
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
  // into like any other.
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (WindowTitle(connection, children[i]) == title &&
        XGetWindowAttributes(connection, children[i], &attributes) &&
        attributes.map_state == IsViewable)
      found = children[i];
    else
      found = FindTitled(connection, children[i], title);
  }
  // XQueryTree may leave `children` null when there are none.
  if (children) XFree(children);
  return found;
}

}  // namespace

unsigned long WaitForWindow(const std::string& display, const std::string& title,
                            int timeout_ms) {
  Window found = 0;
  // `waited` advances 50 ms per round without counting the search itself, so the real wait can be
  // longer; timeout 1000 allows 21 searches, and timeout 0 still allows one.
  for (int waited = 0; waited <= timeout_ms && !found; waited += 50) {
    // A display that cannot be opened simply counts as not found for that round.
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
    // Under a window manager these are the client window's own attributes, not its frame's; on
    // failure the outputs are left untouched.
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
    // XTest moves the pointer in root coordinates, so the client point is translated first; false
    // when the window is on another screen or gone.
    if (!XTranslateCoordinates(connection, window, DefaultRootWindow(connection),
                               x, y, &root_x, &root_y, &child))
      return false;
    XTestFakeMotionEvent(connection, -1, root_x, root_y, CurrentTime);
    // Syncing and pausing lets the motion be handled before the press, so the button goes to the
    // window under the new position.
    XSync(connection, False);
    usleep(50000);
    // Press and release follow each other with no pause, a single click of button 1.
    XTestFakeButtonEvent(connection, 1, True, CurrentTime);
    XTestFakeButtonEvent(connection, 1, False, CurrentTime);
    XSync(connection, False);
    return true;
  });
}

bool SendCloseRequest(const std::string& display, unsigned long window) {
  return WithDisplay(display, [&](Display* connection) {
    // The event is zeroed so unused fields go out as 0; this is the ICCCM WM_DELETE_WINDOW message
    // inside WM_PROTOCOLS.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        long(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window; true only
    // means Xlib sent it, not that the program acted on it.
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
  // Success is judged only by import's exit code; ImageMagick picks the file format from the
  // extension of `path`.
  return RunProcess(import).exit_code == 0;
}

std::vector<std::string> WindowAtoms(const std::string& display,
                                     unsigned long window,
                                     const std::string& name) {
  std::vector<std::string> names;
  WithDisplay(display, [&](Display* connection) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = nullptr;
    // At most 64 atoms are read; a missing property or another type leaves `names` empty.
    if (XGetWindowProperty(connection, window,
                           XInternAtom(connection, name.c_str(), False), 0, 64,
                           False, XA_ATOM, &type, &format, &count, &after,
                           &value) != Success || !value)
      return false;
    for (unsigned long i = 0; i < count; ++i) {
      // Xlib hands 32-bit property data back as an array of longs, so it is indexed as Atom.
      char* atom = XGetAtomName(connection, reinterpret_cast<Atom*>(value)[i]);
      if (atom) names.push_back(atom);
      XFree(atom);
    }
    XFree(value);
    return true;
  });
  return names;
}

std::string WindowClass(const std::string& display, unsigned long window) {
  std::string both;
  WithDisplay(display, [&](Display* connection) {
    XClassHint hint{};
    if (!XGetClassHint(connection, window, &hint)) return false;
    // A missing half shows as empty around the slash, e.g. "/Class"; no hint at all gives "".
    both = std::string(hint.res_name ? hint.res_name : "") + "/" +
           (hint.res_class ? hint.res_class : "");
    XFree(hint.res_name);
    XFree(hint.res_class);
    return true;
  });
  return both;
}

long WindowIconSize(const std::string& display, unsigned long window) {
  long size = 0;
  WithDisplay(display, [&](Display* connection) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = nullptr;
    // Asking for zero length reads no data but reports the whole property size in `after`, in
    // bytes.
    if (XGetWindowProperty(connection, window,
                           XInternAtom(connection, "_NET_WM_ICON", False), 0,
                           0, False, XA_CARDINAL, &type, &format, &count,
                           &after, &value) != Success)
      return false;
    // Bytes over 4 gives 32-bit values: a single 16 x 16 icon is 2 + 256 = 258 values, 1032 bytes,
    // giving 258.
    size = long(after / 4);
    if (value) XFree(value);
    return true;
  });
  return size;
}

bool ReadClipboard(const std::string& display, std::string* text) {
  return WithDisplay(display, [&](Display* connection) {
    // A conversion must name a window to receive it, so an unmapped 1 x 1 window is made for the
    // request.
    Window requester = XCreateSimpleWindow(connection, DefaultRootWindow(connection),
                                           0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(connection, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(connection, "UTF8_STRING", False);
    // The owner stores its answer in this property on `requester`.
    Atom into = XInternAtom(connection, "DBUPDATE_TEST_PASTE", False);
    XConvertSelection(connection, clipboard, utf8, into, requester, CurrentTime);
    XFlush(connection);
    // Events are polled every 10 ms for up to 5 s; with no owner the server answers at once with
    // property None.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool read = false;
    while (std::chrono::steady_clock::now() < deadline) {
      XEvent event;
      if (!XCheckTypedWindowEvent(connection, requester, SelectionNotify, &event)) {
        usleep(10000);
        continue;
      }
      // None means the owner refused or could not convert, giving false.
      if (event.xselection.property == None) break;
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* value = nullptr;
      // Up to 4 MiB is read, and the property is deleted as it is read.
      if (XGetWindowProperty(connection, requester, into, 0, 1 << 20, True,
                             AnyPropertyType, &type, &format, &count, &after,
                             &value) == Success && value) {
        text->assign(reinterpret_cast<char*>(value), count);
        XFree(value);
        // `text` is assigned even when the answer's type is not UTF8_STRING, though false is then
        // returned.
        read = type == utf8;
      }
      break;
    }
    // The requester is destroyed on every path once made.
    XDestroyWindow(connection, requester);
    return read;
  });
}

bool TooltipShown(const std::string& display) {
  return WithDisplay(display, [&](Display* connection) {
    Atom type_property = XInternAtom(connection, "_NET_WM_WINDOW_TYPE", False);
    Atom tooltip = XInternAtom(connection, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root are looked at, so a tooltip placed inside a manager's frame
    // is not seen.
    if (!XQueryTree(connection, DefaultRootWindow(connection), &root, &parent,
                    &children, &count))
      return false;
    bool shown = false;
    for (unsigned int i = 0; i < count && !shown; ++i) {
      XWindowAttributes attributes;
      Atom type;
      int format;
      unsigned long values, after;
      unsigned char* value = nullptr;
      if (!XGetWindowAttributes(connection, children[i], &attributes) ||
          attributes.map_state != IsViewable)
        continue;
      if (XGetWindowProperty(connection, children[i], type_property, 0, 8, False,
                             XA_ATOM, &type, &format, &values, &after,
                             &value) == Success && value) {
        for (unsigned long v = 0; v < values; ++v)
          shown = shown || reinterpret_cast<Atom*>(value)[v] == tooltip;
        XFree(value);
      }
    }
    if (children) XFree(children);
    return shown;
  });
}

long WindowPixel(const std::string& display, unsigned long window, int x, int y) {
  long colour = -1;
  WithDisplay(display, [&](Display* connection) {
    XImage* image = XGetImage(connection, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    // The mask keeps the low 24 bits of the pixel, which are read as 0xRRGGBB; a point outside the
    // window makes XGetImage fail and -1 stays.
    colour = long(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return true;
  });
  return colour;
}
