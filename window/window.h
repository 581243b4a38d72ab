// What the program needs of a window system: one fixed-size window holding a
// picture, a list and a push button, an event loop, and synchronous calls
// into the window from the worker thread. One backend per file, chosen at start.
//
// On Linux the window is shown by a viewer: a child process forked at start,
// before any thread, that loads the GTK window module and shows what the
// program sends it over a socket pair, sending Close and close requests
// back. The program itself never loads GTK; its backend is the viewer's,
// which forwards each call as a message and waits for the viewer's answer
// (the controls' creation excepted: those are sent one after another and
// answered for by the next call that waits).
// A viewer that goes for any reason (its display lost, its window destroyed
// by another client, a crash, a kill) or that does not answer within
// kViewerReplySeconds is ended, and the console carries on from the first
// line the viewer had not answered for. Windows keeps its window in process.
#pragma once

#include <atomic>
#include <string>
#include <vector>

/// A font made by a backend's create_font; owned by the caller, released with
/// the same backend's delete_font. `native` is the backend's own object.
struct WindowFont {
  std::string face;
  int points = 0;
  void* native = nullptr;
};

/// A decoded picture: 24-bit RGB, rows top-down, 3 * width bytes per row.
/// Empty (width 0) when decoding failed.
struct RgbBitmap {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

/// The operations of one backend. "Main thread" operations are called only by
/// the thread that created the window; "any thread" operations may be called
/// from the worker and return only once the change has been made, in call
/// order. Every operation on a control that does not exist does nothing.
struct WindowBackend {
  const char* name;

  // Main thread.
  WindowFont* (*create_font)(const char* face, int points);  ///< null on failure
  void (*delete_font)(WindowFont* font);
  /// Shows the window at once; false when it cannot be created.
  bool (*create_window)(const char* caption, int x, int y, int client_width,
                        int client_height);
  void (*create_list)(int id, int x, int y, int width, int height,
                      WindowFont* font);
  /// Shows the bitmap at natural size, cut at the client edge; an empty
  /// bitmap leaves the control blank at width x height.
  void (*create_picture)(int id, int x, int y, int width, int height,
                         const RgbBitmap& bitmap);
  void (*create_button)(int id, const char* label, int x, int y, int width,
                        int height, WindowFont* font);
  void (*hide_control)(int id);
  /// Serves events until a close request for the window or the activation of
  /// a button; every other event is ignored.
  void (*run_event_loop)();
  /// Keeps carrying out the worker's calls until done becomes true; the
  /// worker calls `wake` after setting it.
  void (*serve_until)(const std::atomic<bool>& done);
  void (*destroy_window)();
  /// Takes on list `id` as another backend has shown it, `line_count` lines
  /// long, without showing those lines again.
  void (*adopt_list)(int id, int line_count);

  // Any thread, synchronous.
  void (*list_insert)(int id, int index, const std::string& text);
  /// Replaces the line at index in place; no change when there is none.
  void (*list_replace)(int id, int index, const std::string& text);
  void (*show_control)(int id);
  /// Makes serve_until look at its flag again.
  void (*wake)();
};

/// Prepares the window system and returns the backend that serves the main
/// window: on Windows its own; elsewhere the viewer's when something names a
/// display (DISPLAY, WAYLAND_DISPLAY, or a Wayland socket where GTK looks),
/// else the console's, and no viewer is started. A viewer that cannot open
/// its display hands over to the console at create_window. Call on the main
/// thread before any other thread starts.
const WindowBackend* ChooseWindowBackend();

/// Defined inside the GTK window module only (see window/module.h).
extern const WindowBackend kGtkWindowBackend;
extern const WindowBackend kViewerWindowBackend;
extern const WindowBackend kConsoleWindowBackend;
extern const WindowBackend kWin32WindowBackend;
