// What the program needs of a window system: one fixed-size window holding a
// picture, a list and a push button, an event loop, and synchronous calls
// into the window from the worker thread. One backend per file, chosen at start.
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
  /// The backend that takes over should the window go for good while the
  /// program runs (its display connection lost, or the window destroyed by
  /// another client): it is given the window's lists, with the number of
  /// lines each holds, and its buttons; every later any-thread call goes to
  /// it, a call waiting at that moment included; run_event_loop returns and
  /// serve_until only waits for `done`. Null: later calls do nothing.
  /// Backends that cannot lose their window ignore it.
  void (*set_fallback)(const WindowBackend* fallback);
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
/// window: on Windows its own; elsewhere the GTK backend from the loaded GTK
/// window module, or the console backend when the module cannot be loaded or
/// no display can be opened. Call once, on the main thread.
const WindowBackend* ChooseWindowBackend();
/// The backend that takes over should the main window go while the program
/// runs: the console backend; null on Windows, where the window cannot go.
const WindowBackend* FallbackWindowBackend();

/// Defined inside the GTK window module only (see window_module.h).
extern const WindowBackend kGtkWindowBackend;
extern const WindowBackend kConsoleWindowBackend;
extern const WindowBackend kWin32WindowBackend;
